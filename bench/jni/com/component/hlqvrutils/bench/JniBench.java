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
 * encryption). Each case runs for
 * about a second after a warm-up; the figure is the median of five rounds, in ns per call.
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

  private static double nsPerCall(Supplier<Object> op) {
    long calls = 1;
    // Warm up and find a batch that takes about 0.2 s.
    while (true) {
      long t0 = System.nanoTime();
      for (long i = 0; i < calls; i++) {
        sink = op.get();
      }
      long dt = System.nanoTime() - t0;
      if (dt > 200_000_000L) {
        break;
      }
      calls *= 2;
    }
    double[] rounds = new double[5];
    for (int r = 0; r < rounds.length; r++) {
      long t0 = System.nanoTime();
      for (long i = 0; i < calls; i++) {
        sink = op.get();
      }
      rounds[r] = (double) (System.nanoTime() - t0) / calls;
    }
    java.util.Arrays.sort(rounds);
    return rounds[rounds.length / 2];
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
    System.out.printf("%8s %12s %12s %12s %12s %12s %12s %12s | %9s %9s %9s %9s%n", "text",
        "_rand ns", "seal floor", "java seal", "_free ns", "open floor", "java open", "echo ns",
        "rand/flr", "free/flr", "rand/jav", "free/jav");
    for (int size : new int[] {64, 4096, 1 << 20}) {
      final String t = text(size);
      final String env = D._rand(t);
      final String javaEnv = javaSeal(t);
      if (!t.equals(D._free(env)) || !t.equals(javaOpen(javaEnv)) || !t.equals(D._free(javaEnv))) {
        throw new IllegalStateException("round trip failed at " + size);
      }
      final int envLength = env.length();
      double rand = nsPerCall(() -> D._rand(t));
      double sealFloor = nsPerCall(() -> Echo.sealFloor(t, envLength));
      double seal = nsPerCall(() -> javaSeal(t));
      double free = nsPerCall(() -> D._free(env));
      double openFloor = nsPerCall(() -> Echo.openFloor(env, size));
      double open = nsPerCall(() -> javaOpen(javaEnv));
      double echo = nsPerCall(() -> Echo.echo(t));
      System.out.printf("%8d %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f %12.0f | %9.2f %9.2f %9.2f"
          + " %9.2f%n", size, rand, sealFloor, seal, free, openFloor, open, echo, rand / sealFloor,
          free / openFloor, rand / seal, free / open);
    }
  }
}
