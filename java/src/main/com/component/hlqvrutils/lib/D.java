package com.component.hlqvrutils.lib;

/**
 * The native methods of libhlqvr. Loading this class loads the library, whose JNI_OnLoad binds the
 * four methods below.
 */
public final class D {
  static {
    // How the library is found is the package's Loader: an app's calls System.loadLibrary, the
    // server jar's loads the library the jar carries.
    Loader.load();
  }

  private D() {}

  /** The library's version text. */
  public static native String _malloc();

  /** Always 1. */
  public static native int _sprintf();

  /** The envelope of a non-empty text; null for an empty one. */
  public static native String _rand(String text);

  /** The text of an envelope; null for anything that is not one. */
  public static native String _free(String envelope);
}
