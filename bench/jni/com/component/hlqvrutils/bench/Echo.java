package com.component.hlqvrutils.bench;

/** The JVM benchmark's yardsticks, native methods of their own small library. */
public final class Echo {
  static {
    System.loadLibrary("hlqvr_echo");
  }

  private Echo() {}

  /** Takes a string's bytes and makes a string of them again. */
  public static native String echo(String s);

  /**
   * Takes the envelope's bytes with GetStringUTFChars and makes a fresh string of textLength
   * bytes: _free's floor as first measured.
   */
  public static native String openFloor(String envelope, int textLength);

  /**
   * Takes the envelope's bytes the cheapest way, GetStringLength and GetStringRegion narrowed to
   * bytes, and makes a fresh string of textLength bytes as openFloor does: _free's floor since it
   * reads ASCII envelopes that way itself.
   */
  public static native String openFloorRegion(String envelope, int textLength);

  /**
   * Takes the text's bytes, draws 472 random bytes, encrypts the text with OpenSSL's
   * AES-128-CBC, and makes a fresh string of envelopeLength characters: _rand's floor.
   */
  public static native String sealFloor(String text, int envelopeLength);
}
