package com.component.hlqvrutils.bench;

/** A native method that only takes a string's bytes and makes a string of them again. */
public final class Echo {
  static {
    System.loadLibrary("hlqvr_echo");
  }

  private Echo() {}

  public static native String echo(String s);
}
