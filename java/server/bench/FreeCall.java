import com.component.hlqvrutils.lib.D;
import java.util.function.UnaryOperator;

/** D._free of whichever D this class's loader finds: JarBench loads it once per class D. */
public final class FreeCall implements UnaryOperator<String> {
  @Override
  public String apply(String envelope) {
    return D._free(envelope);
  }
}
