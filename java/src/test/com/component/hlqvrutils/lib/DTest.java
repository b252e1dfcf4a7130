package com.component.hlqvrutils.lib;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import javax.crypto.Cipher;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The library in a real JVM, against javax.crypto and java.util.Base64 as the second
 * implementation of the envelope.
 */
class DTest {
  private static final String ALNUM =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  private static final SecureRandom RANDOM = new SecureRandom();

  // --- an envelope built and opened with the JDK ---------------------------------------------

  private static String alnum(int n) {
    StringBuilder sb = new StringBuilder(n);
    for (int i = 0; i < n; i++) {
      sb.append(ALNUM.charAt(RANDOM.nextInt(ALNUM.length())));
    }
    return sb.toString();
  }

  private static byte[] cbc(int mode, String key, String iv, byte[] data)
      throws GeneralSecurityException {
    Cipher c = Cipher.getInstance("AES/CBC/PKCS5Padding");
    c.init(mode, new SecretKeySpec(key.getBytes(StandardCharsets.US_ASCII), "AES"),
        new IvParameterSpec(iv.getBytes(StandardCharsets.US_ASCII)));
    return c.doFinal(data);
  }

  /** An envelope of these plaintext bytes, laid out by hand. */
  static String seal(byte[] plain) throws GeneralSecurityException {
    String key = alnum(16);
    String iv = alnum(16);
    int n = 4 + RANDOM.nextInt(4);
    String body = Base64.getUrlEncoder().withoutPadding()
        .encodeToString(cbc(Cipher.ENCRYPT_MODE, key, iv, plain));
    return "QVR$" + n + "1" + alnum(n) + new StringBuilder(iv).reverse() + body + key;
  }

  /** The plaintext bytes of an envelope, opened by hand. */
  static byte[] open(String env) throws GeneralSecurityException {
    int n = env.charAt(4) - '0';
    String iv = new StringBuilder(env.substring(6 + n, 22 + n)).reverse().toString();
    String key = env.substring(env.length() - 16);
    byte[] cipher = Base64.getUrlDecoder().decode(env.substring(22 + n, env.length() - 16));
    return cbc(Cipher.DECRYPT_MODE, key, iv, cipher);
  }

  /** A string's modified UTF-8 form, as GetStringUTFChars hands it out. */
  static byte[] modifiedUtf8(String s) throws IOException {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    new DataOutputStream(bytes).writeUTF(s);
    byte[] all = bytes.toByteArray();
    return java.util.Arrays.copyOfRange(all, 2, all.length);  // drop writeUTF's length
  }

  // --- tests ---------------------------------------------------------------------------------

  @Test
  void versionAndOne() {
    for (int i = 0; i < 3; i++) {
      assertEquals("QVR Library Version: 1 (2023-03-15)", D._malloc());
      assertEquals(1, D._sprintf());
    }
  }

  @Test
  void nullForEmptyTextsNonEnvelopesAndNull() {
    assertNull(D._rand(""));
    assertNull(D._rand(null));
    assertNull(D._free(null));
    for (String s : new String[] {"", "hello", "QVR$41", "x".repeat(100), "qvr$41" + "A".repeat(60),
        "QVR$42" + "A".repeat(60), "QVR$\u00801" + "A".repeat(60)}) {
      assertNull(D._free(s), s);
    }
  }

  @ParameterizedTest
  @ValueSource(strings = {"a", "hello", "fifteen bytes..", "sixteen bytes...", "√©ü€ ASCII and not",
      "nul \u0000 inside", "\u0000", "supplementary \uD83D\uDE00 and \uD834\uDD1E",
      "lone \uD800 high", "lone \uDC00 low", "\uDBFF\uDFFF", "L\u0010\u0010\u0010\u0010\u0010"
      + "\u0010\u0010\u0010\u0010\u0010\u0010\u0010\u0010\u0010\u0010\u0010", "xxxxxxxxxxxxxxxxx"})
  void roundTrips(String text) throws Exception {
    String env = D._rand(text);
    assertNotNull(env);
    assertTrue(env.matches("QVR\\$[4-7]1[0-9A-Za-z]{20,23}[-_0-9A-Za-z]+"), env);
    assertEquals(text, D._free(env));
    // What the JDK finds inside is the text's modified UTF-8 bytes.
    assertArrayEquals(modifiedUtf8(text), open(env));
  }

  @Test
  void roundTripsOneMebibyte() {
    StringBuilder sb = new StringBuilder(1 << 20);
    for (int i = 0; i < 1 << 20; i++) {
      sb.append((char) (' ' + i % 95));
    }
    String text = sb.toString();
    String env = D._rand(text);
    assertEquals(text, D._free(env));
  }

  @Test
  void envelopesDifferEveryCall() {
    assertNotEquals(D._rand("same"), D._rand("same"));
  }

  @Test
  void opensEnvelopesSealedByTheJdk() throws Exception {
    for (String text : new String[] {"hello", "ü€√ text", "x".repeat(16), "y".repeat(1000)}) {
      assertEquals(text, D._free(seal(text.getBytes(StandardCharsets.UTF_8))));
    }
  }

  /**
   * _free reads an envelope's characters itself while they are ASCII, and opens any other string
   * by its modified UTF-8, where a character outside U+0001..U+007F takes two or three bytes: a
   * filler of the right number of bytes in fewer characters opens, and an envelope with one
   * character moved out of ASCII (in the first region of 512 characters read, the last, or either
   * side of a boundary between regions) is a byte longer, and does not open.
   */
  @Test
  void opensStringsNotAsciiByTheirModifiedUtf8() throws Exception {
    for (String text : new String[] {"hello", "L".repeat(3000)}) {
      String env = seal(text.getBytes(StandardCharsets.UTF_8));
      for (String filler : new String[] {"\u00e9", "\u0000", "\u20ac"}) {
        // One character in place of as many filler bytes as it takes.
        int bytes = modifiedUtf8(filler).length;
        assertEquals(text, D._free(env.substring(0, 6) + filler + env.substring(6 + bytes)), filler);
      }
      for (int at : new int[] {0, 511, 512, 513, 2047, 2048, env.length() - 1}) {
        if (at < env.length()) {
          String head = env.substring(0, at);
          String tail = env.substring(at + 1);
          assertNull(D._free(head + (char) (env.charAt(at) + 0x100) + tail), "at " + at);
          assertNull(D._free(head + '\u0000' + tail), "at " + at);
        }
      }
    }
  }

  /** Android hands out supplementary characters as four-byte UTF-8, and seals them so. */
  @Test
  void opensFourByteUtf8AsSupplementaryCharacters() throws Exception {
    for (String text : new String[] {"\uD83D\uDE00", "a\uD83D\uDE00b", "\uDBFF\uDFFF \uD800\uDC00"}) {
      assertEquals(text, D._free(seal(text.getBytes(StandardCharsets.UTF_8))));
    }
  }

  /**
   * The fixtures sealed by _rand in HotSpot (surrogate pairs), as a device seals (four-byte
   * sequences) and by the hlqvr tool all open to the texts they were sealed from.
   */
  @ParameterizedTest
  @ValueSource(strings = {"hotspot.txt", "device.txt", "tool.txt"})
  void opensTheFixtures(String sealedBy) throws IOException {
    Path dir = Path.of(System.getProperty("hlqvr.fixtures.dir"));
    List<String> texts = Files.readAllLines(dir.resolve("texts.txt"), StandardCharsets.UTF_8);
    List<String> envelopes = Files.readAllLines(dir.resolve(sealedBy), StandardCharsets.US_ASCII);
    assertEquals(texts.size(), envelopes.size());
    for (int i = 0; i < texts.size(); i++) {
      assertEquals(texts.get(i), D._free(envelopes.get(i)), sealedBy + " line " + (i + 1));
    }
  }

  @ParameterizedTest
  @ValueSource(strings = {"80", "c3", "e282", "ff", "f880808080", "618062", "c0", "c1bf",
      "e08080", "f4908080", "ed", "6162c3"})
  void nullWhenTheTextIsNotModifiedUtf8(String hex) throws Exception {
    assertNull(D._free(seal(HexFormat.of().parseHex(hex))));
  }

  @Test
  void manyThreadsAtOnce() throws Exception {
    ExecutorService pool = Executors.newFixedThreadPool(8);
    List<Future<Boolean>> results = new ArrayList<>();
    for (int t = 0; t < 16; t++) {
      final int id = t;
      results.add(pool.submit(() -> {
        for (int i = 0; i < 300; i++) {
          String text = "thread " + id + " round " + i + " " + "€".repeat(i % 40);
          if (!text.equals(D._free(D._rand(text)))) {
            return false;
          }
        }
        return true;
      }));
    }
    for (Future<Boolean> r : results) {
      assertTrue(r.get());
    }
    pool.shutdown();
    assertTrue(pool.awaitTermination(1, TimeUnit.MINUTES));
  }

  /** In a JVM without class D, JNI_OnLoad fails: a Java error, not a crash. */
  @Test
  void loadingWithoutClassDFailsCleanly() throws Exception {
    // The child JVM starts the way this one did: through the launcher that runs
    // this ABI's JVM natively or under an emulator, or else as this JVM's own.
    List<String> command = new ArrayList<>();
    String launcher = System.getProperty("hlqvr.java.launcher");
    if (launcher != null) {
      command.addAll(List.of(launcher, System.getProperty("hlqvr.abi")));
    } else {
      command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
    }
    command.addAll(List.of("-Xcheck:jni",
        "-Djava.library.path=" + System.getProperty("java.library.path"),
        "-cp", System.getProperty("hlqvr.noclass.dir"), "LoadWithoutD"));
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertTrue(p.waitFor(2, TimeUnit.MINUTES));
    assertEquals(0, p.exitValue(), out);
    assertTrue(out.contains("loading failed: java.lang."), out);
  }
}
