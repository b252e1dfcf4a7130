package com.component.hlqvrutils.lib;

/**
 * Loads libhlqvr for class D in an app: System.loadLibrary finds libhlqvr.so among the app's
 * native libraries (on a JVM, in java.library.path). D's static initializer calls {@link #load()}
 * once. The server jar has a Loader of its own in this place (java/server).
 */
final class Loader {
  private Loader() {}

  static void load() {
    System.loadLibrary("hlqvr");
  }
}
