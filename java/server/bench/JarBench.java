import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.function.Supplier;
import java.util.function.UnaryOperator;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * D._free on a server JVM with the library loaded from the jar, against the same call through the
 * app's D with the library from java.library.path, and against the same opening in pure Java
 * (java.util.Base64 and javax.crypto's AES/CBC/PKCS5Padding, then new String UTF-8), which a Java
 * server would write instead; all three in one JVM. Each class D has a class loader of its own
 * (two copies of the library, one per loader), which FreeCall calls through. For each text size:
 * a warm-up that finds a batch of about 0.2 s per case and runs five of each, then seven measured
 * rounds of the three in alternation. Prints "CASE SIZE NS" lines, the median ns per call, and
 * "ratio SIZE R", the median of the rounds' jar/library-path ratios (bench_jar.sh, beside this
 * file, runs it).
 *
 * <p>Usage: JarBench JAR APP_CLASSES BENCH_CLASSES, with java.library.path naming the app's
 * library folder.
 */
public final class JarBench {
  private static volatile Object sink;

  private JarBench() {}

  @SuppressWarnings("unchecked")
  static UnaryOperator<String> freeThrough(String... classPath) throws Exception {
    URL[] urls = new URL[classPath.length];
    for (int i = 0; i < urls.length; i++) {
      urls[i] = Path.of(classPath[i]).toUri().toURL();
    }
    // Not closed: its D stays in use until the JVM exits.
    URLClassLoader loader = new URLClassLoader(urls, ClassLoader.getPlatformClassLoader());
    return (UnaryOperator<String>) loader.loadClass("FreeCall").getConstructor().newInstance();
  }

  /** An envelope of the text sealed in Java, with fixed filler, IV and key texts. */
  static String javaSeal(String text) throws GeneralSecurityException {
    String key = "k3Y7eXtKeyText16";
    String iv = "Iv0TextOfSixteen";
    Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
    c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key.getBytes(StandardCharsets.US_ASCII), "AES"),
        new IvParameterSpec(iv.getBytes(StandardCharsets.US_ASCII)));
    String body = Base64.getUrlEncoder().withoutPadding()
        .encodeToString(c.doFinal(text.getBytes(StandardCharsets.UTF_8)));
    return "QVR$51fill5" + new StringBuilder(iv).reverse() + body + key;
  }

  static String javaOpen(String env) {
    try {
      int n = env.charAt(4) - '0';
      String iv = new StringBuilder(env.substring(6 + n, 22 + n)).reverse().toString();
      String key = env.substring(env.length() - 16);
      Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
      c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key.getBytes(StandardCharsets.US_ASCII), "AES"),
          new IvParameterSpec(iv.getBytes(StandardCharsets.US_ASCII)));
      byte[] plain =
          c.doFinal(Base64.getUrlDecoder().decode(env.substring(22 + n, env.length() - 16)));
      return new String(plain, StandardCharsets.UTF_8);
    } catch (GeneralSecurityException e) {
      throw new IllegalStateException(e);
    }
  }

  private static long batch(Supplier<Object> op) {
    for (long calls = 1;; calls *= 2) {
      if (round(op, calls) * calls > 200_000_000L) {
        return calls;
      }
    }
  }

  private static double round(Supplier<Object> op, long calls) {
    long t0 = System.nanoTime();
    for (long i = 0; i < calls; i++) {
      sink = op.get();
    }
    return (double) (System.nanoTime() - t0) / calls;
  }

  private static double median(double[] xs) {
    double[] sorted = xs.clone();
    Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }

  public static void main(String[] args) throws Exception {
    UnaryOperator<String> jarFree = freeThrough(args[0], args[2]);
    UnaryOperator<String> appFree = freeThrough(args[1], args[2]);
    for (int size : new int[] {64, 1024}) {
      StringBuilder sb = new StringBuilder(size);
      for (int i = 0; i < size; i++) {
        sb.append((char) ('!' + (i * 7) % 90));
      }
      String text = sb.toString();
      String env = javaSeal(text);
      if (!text.equals(jarFree.apply(env)) || !text.equals(appFree.apply(env))
          || !text.equals(javaOpen(env))) {
        throw new IllegalStateException("opening failed at " + size);
      }
      List<Supplier<Object>> cases =
          List.of(() -> jarFree.apply(env), () -> appFree.apply(env), () -> javaOpen(env));
      long[] calls = new long[cases.size()];
      for (int c = 0; c < calls.length; c++) {
        calls[c] = batch(cases.get(c));
      }
      for (int r = 0; r < 5; r++) {
        for (int c = 0; c < calls.length; c++) {
          round(cases.get(c), calls[c]);
        }
      }
      double[][] ns = new double[cases.size()][7];
      double[] ratios = new double[7];
      for (int r = 0; r < ratios.length; r++) {
        for (int c = 0; c < calls.length; c++) {
          ns[c][r] = round(cases.get(c), calls[c]);
        }
        ratios[r] = ns[0][r] / ns[1][r];
      }
      System.out.printf("jar %d %.1f%npath %d %.1f%njava %d %.1f%nratio %d %.3f%n", size,
          median(ns[0]), size, median(ns[1]), size, median(ns[2]), size, median(ratios));
    }
  }
}
