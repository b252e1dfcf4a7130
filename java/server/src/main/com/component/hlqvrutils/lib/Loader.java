package com.component.hlqvrutils.lib;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;

/**
 * Loads libhlqvr for class D on a server JVM: the library this jar carries for the platform, or
 * the file that the system property {@code hlqvr.library.path} names. D's static initializer calls
 * {@link #load()} once; class initialization makes that thread-safe.
 *
 * <p>The jar's library is copied into a new directory that only this user can enter, under a name
 * that no other process can predict, written and closed before it is loaded, and removed as soon as
 * it is mapped (on Linux a loaded library needs no file), or else when the JVM exits.
 */
final class Loader {
  /** A library file to load instead of the jar's own. */
  static final String PATH_PROPERTY = "hlqvr.library.path";

  /** The platforms whose library the jar carries, as their folders under native/ name them. */
  static final String[] PLATFORMS = {"linux-x86_64", "linux-aarch64"};

  private static final String LIBRARY = "libhlqvr.so";

  private Loader() {}

  static void load() {
    String own = System.getProperty(PATH_PROPERTY);
    if (own != null && !own.isEmpty()) {
      System.load(Paths.get(own).toAbsolutePath().toString());
      return;
    }
    Path file = extract(platform(System.getProperty("os.name"), System.getProperty("os.arch")));
    Path dir = file.getParent();
    try {
      System.load(file.toString());
    } finally {
      removeNow(file, dir);
    }
  }

  /**
   * The folder of the jar's library for an os.name and os.arch; an UnsatisfiedLinkError naming them
   * and what the jar carries where there is none.
   */
  static String platform(String osName, String osArch) {
    String os = osName == null ? "" : osName.toLowerCase(Locale.ROOT);
    String arch = osArch == null ? "" : osArch.toLowerCase(Locale.ROOT);
    if (os.startsWith("linux")) {
      if (arch.equals("amd64") || arch.equals("x86_64")) {
        return "linux-x86_64";
      }
      if (arch.equals("aarch64") || arch.equals("arm64")) {
        return "linux-aarch64";
      }
    }
    throw new UnsatisfiedLinkError("libhlqvr: this jar has no library for os.name=" + osName
        + ", os.arch=" + osArch + " (it carries " + String.join(", ", PLATFORMS)
        + "); name one of your own with -D" + PATH_PROPERTY + "=FILE");
  }

  /** Copies the platform's library out of the jar into a new private directory; its path. */
  static Path extract(String platform) {
    String resource = "native/" + platform + "/" + LIBRARY;
    Path dir = null;
    Path file = null;
    try (InputStream in = Loader.class.getResourceAsStream(resource)) {
      if (in == null) {
        throw new UnsatisfiedLinkError("libhlqvr: " + resource + " is missing from the jar");
      }
      dir = Files.createTempDirectory("hlqvr-", privateDirectory());
      file = dir.resolve(LIBRARY);
      try (OutputStream out = Files.newOutputStream(
               file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
        byte[] buffer = new byte[8192];
        for (int n; (n = in.read(buffer)) > 0;) {
          out.write(buffer, 0, n);
        }
      }
      return file;
    } catch (IOException e) {
      removeNow(file, dir);
      UnsatisfiedLinkError error = new UnsatisfiedLinkError(
          "libhlqvr: cannot copy the jar's " + platform + " library: " + e);
      error.initCause(e);
      throw error;
    }
  }

  /** rwx------ where the file system has POSIX permissions (createTempDirectory's default too). */
  private static FileAttribute<?>[] privateDirectory() {
    if (!FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
      return new FileAttribute<?>[0];
    }
    return new FileAttribute<?>[] {
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))};
  }

  /** Deletes the file and its directory, or has the JVM delete them when it exits. */
  private static void removeNow(Path file, Path dir) {
    for (Path p : new Path[] {file, dir}) {
      if (p == null) {
        continue;
      }
      try {
        Files.deleteIfExists(p);
      } catch (IOException e) {
        // Deleted on exit instead: the directory was registered first, so it goes last.
        dir.toFile().deleteOnExit();
        p.toFile().deleteOnExit();
      }
    }
  }
}
