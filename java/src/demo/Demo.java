import com.component.hlqvrutils.lib.D;

/** Shows the library's version, the envelope of a text, and that envelope opened again. */
public final class Demo {
  private Demo() {}

  public static void main(String[] args) {
    final String text = args.length > 0 ? String.join(" ", args) : "Hello from libhlqvr, €5 \uD83D\uDE00";
    final String envelope = D._rand(text);
    final String opened = D._free(envelope);
    System.out.println("JVM:      " + System.getProperty("java.vm.name") + ", "
        + System.getProperty("sun.arch.data.model") + "-bit");
    System.out.println("version:  " + D._malloc() + " (_sprintf: " + D._sprintf() + ")");
    System.out.println("text:     " + text);
    System.out.println("envelope: " + envelope);
    System.out.println("opened:   " + opened);
    System.out.println(text.equals(opened) ? "round trip: ok" : "round trip: FAILED");
    if (!text.equals(opened)) {
      System.exit(1);
    }
  }
}
