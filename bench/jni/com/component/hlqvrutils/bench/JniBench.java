package com.component.hlqvrutils.bench;

import com.component.hlqvrutils.lib.D;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Base64;
import java.util.function.Supplier;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/**
 * _rand and _free through the JVM against two yardsticks in the same run: the same envelope built
 * in pure Java (javax.crypto, SecureRandom, java.util.Base64), which is what an app would write
 * instead, a bare JNI echo, and the floors the contract fixes for each method (Echo.sealFloor,
 * Echo.openFloor: the JNI string traffic, and for _rand the random draw and OpenSSL's CBC
 * encryption; _free also against Echo.openFloorRegion, which takes the envelope's bytes the
 * cheapest way). Each case runs in rounds of about 0.2 s after a warm-up; a figure is the median
 * of five rounds, in ns per call, except that a native and its floors run in seven alternate
 * rounds and each ratio is the median of the rounds' ratios.
 */
public final class JniBench {
  private static final String ALNUM =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  private static final SecureRandom RANDOM = new SecureRandom();
  private static volatile Object sink;

  private JniBench() {}

  // --- the pure-Java peer ---------------------------------------------------------------------

  private static String alnum(int n) {
    char[] c = new char[n];
    for (int i = 0; i < n; i++) {
      c[i] = ALNUM.charAt(RANDOM.nextInt(ALNUM.length()));
    }
    return new String(c);
  }

  static String javaSeal(String text) {
    try {
      int n = 4 + RANDOM.nextInt(4);
      String filler = alnum(n);
      String key = alnum(16);
      String iv = alnum(16);
      Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
      c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key.getBytes(StandardCharsets.US_ASCII), "AES"),
          new IvParameterSpec(iv.getBytes(StandardCharsets.US_ASCII)));
      String body = Base64.getUrlEncoder().withoutPadding()
          .encodeToString(c.doFinal(text.getBytes(StandardCharsets.UTF_8)));
      return "QVR$" + n + "1" + filler + new StringBuilder(iv).reverse() + body + key;
    } catch (GeneralSecurityException e) {
      throw new IllegalStateException(e);
    }
  }

  static String javaOpen(String env) {
    try {
      int n = env.charAt(4) - '0';
      String iv = new StringBuilder(env.substring(6 + n, 22 + n)).reverse().toString();
      String key = env.substring(env.length() - 16);
      Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
      c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key.getBytes(StandardCharsets.US_ASCII), "AES"),
          new IvParameterSpec(iv.getBytes(StandardCharsets.US_ASCII)));
      byte[] plain = c.doFinal(Base64.getUrlDecoder().decode(env.substring(22 + n, env.length() - 16)));
      return new String(plain, StandardCharsets.UTF_8);
    } catch (GeneralSecurityException e) {
      throw new IllegalStateException(e);
    }
  }

  // --- measuring ------------------------------------------------------------------------------

  // A batch size for op that takes about 0.2 s, found while warming it up.
  private static long batch(Supplier<Object> op) {
    long calls = 1;
    while (true) {
      long t0 = System.nanoTime();
      for (long i = 0; i < calls; i++) {
        sink = op.get();
      }
      long dt = System.nanoTime() - t0;
      if (dt > 200_000_000L) {
        return calls;
      }
      calls *= 2;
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
    java.util.Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }

  private static double nsPerCall(Supplier<Object> op) {
    long calls = batch(op);
    double[] rounds = new double[5];
    for (int r = 0; r < rounds.length; r++) {
      rounds[r] = round(op, calls);
    }
    return median(rounds);
  }

  /**
   * A method and its floors in alternate rounds, so that a machine whose speed drifts (a shared
   * host) moves them alike: the medians of each one's seven rounds (the method's first, then each
   * floor's), and the median of the seven per-round ratios of the method to each floor.
   */
  @SafeVarargs
  private static double[] againstFloors(Supplier<Object> op, Supplier<Object>... floors) {
    int f = floors.length;
    long opCalls = batch(op);
    long[] floorCalls = new long[f];
    for (int j = 0; j < f; j++) {
      floorCalls[j] = batch(floors[j]);
    }
    double[] ops = new double[7];
    double[][] floorTimes = new double[f][7];
    double[][] ratios = new double[f][7];
    for (int r = 0; r < ops.length; r++) {
      ops[r] = round(op, opCalls);
      for (int j = 0; j < f; j++) {
        floorTimes[j][r] = round(floors[j], floorCalls[j]);
        ratios[j][r] = ops[r] / floorTimes[j][r];
      }
    }
    double[] out = new double[1 + 2 * f];
    out[0] = median(ops);
    for (int j = 0; j < f; j++) {
      out[1 + j] = median(floorTimes[j]);
      out[1 + f + j] = median(ratios[j]);
    }
    return out;
  }

  private static String text(int n) {
    StringBuilder sb = new StringBuilder(n);
    for (int i = 0; i < n; i++) {
      sb.append((char) ('!' + (i * 7) % 90));
    }
    return sb.toString();
  }

  public static void main(String[] args) {
    System.out.printf("JVM: %s, %s-bit%n", System.getProperty("java.vm.name"),
        System.getProperty("sun.arch.data.model"));
    System.out.printf("%8s %12s %12s %12s %12s %12s %12s %12s %12s | %9s %9s %9s %9s %9s%n",
        "text", "_rand ns", "seal floor", "java seal", "_free ns", "open floor", "region flr",
        "java open", "echo ns", "rand/flr", "free/flr", "free/rgn", "rand/jav", "free/jav");
    for (int size : new int[] {64, 4096, 1 << 20}) {
      final String t = text(size);
      final String env = D._rand(t);
      final String javaEnv = javaSeal(t);
      if (!t.equals(D._free(env)) || !t.equals(javaOpen(javaEnv)) || !t.equals(D._free(javaEnv))) {
        throw new IllegalStateException("round trip failed at " + size);
      }
      final int envLength = env.length();
      double[] sealing = againstFloors(() -> D._rand(t), () -> Echo.sealFloor(t, envLength));
      double seal = nsPerCall(() -> javaSeal(t));
      double[] opening = againstFloors(() -> D._free(env), () -> Echo.openFloor(env, size),
          () -> Echo.openFloorRegion(env, size));
      double open = nsPerCall(() -> javaOpen(javaEnv));
      double echo = nsPerCall(() -> Echo.echo(t));
      System.out.printf("%8d %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f | %9.2f %9.2f"
          + " %9.2f %9.2f %9.2f%n", size, sealing[0], sealing[1], seal, opening[0], opening[1],
          opening[2], open, echo, sealing[2], opening[3], opening[4], sealing[0] / seal,
          opening[0] / open);
    }
  }
}
