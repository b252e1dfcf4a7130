/**
 * Loads libhlqvr in a VM whose class path has no class D: loading must fail with a Java error and
 * the VM must go on. Exits 0 when it did, 3 when the library loaded.
 */
public final class LoadWithoutD {
  private LoadWithoutD() {}

  public static void main(String[] args) {
    try {
      System.loadLibrary("hlqvr");
    } catch (Throwable t) {
      System.out.println("loading failed: " + t);
      System.exit(0);
    }
    System.out.println("loaded");
    System.exit(3);
  }
}
