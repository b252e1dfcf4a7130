package com.component.hlqvrutils.lib;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.regex.Pattern;

/**
 * Loads libhlqvr for class D on a server JVM: the library this jar carries for the platform, or
 * the file that the system property {@code hlqvr.library.path} names. D's static initializer calls
 * {@link #load()} once; class initialization makes that thread-safe.
 *
 * <p>The platform is Linux with {@code os.arch} amd64 or x86_64 (the jar's linux-x86_64 library),
 * or aarch64 or arm64 (linux-aarch64). {@code hlqvr.library.path} set to an empty or blank value is
 * refused with an UnsatisfiedLinkError, not taken for unset: a command line that meant to name a
 * file and named none does not get the jar's own library instead.
 *
 * <p>Before {@code System.load}, the file is checked to be an ELF shared object of this JVM's class
 * and machine, whole: the system's loader maps a cut-off file and the JVM dies of SIGBUS when it
 * touches the missing pages, and it reports a library of another machine as a missing file.
 *
 * <p>The jar's library is copied into a new directory that only this user can enter, under a name
 * that no other process can predict, written and closed before it is loaded, and removed as soon as
 * it is mapped (on Linux a loaded library needs no file), or else when the JVM exits. While the
 * directory exists, this process holds an exclusive lock on the lock file in it; a later load
 * removes this user's directories whose lock it can take, which a JVM killed in between leaves.
 */
final class Loader {
  /** A library file to load instead of the jar's own. */
  static final String PATH_PROPERTY = "hlqvr.library.path";

  /** The platforms whose library the jar carries, as their folders under native/ name them. */
  static final String[] PLATFORMS = {"linux-x86_64", "linux-aarch64"};

  private static final String LIBRARY = "libhlqvr.so";
  private static final String LOCK = "hlqvr.lock";
  private static final String PREFIX = "hlqvr-";
  /** The names Files.createTempDirectory gives: the prefix and an unsigned long. */
  private static final Pattern COPY_NAME = Pattern.compile("hlqvr-[0-9]{1,20}");

  private Loader() {}

  static void load() {
    String own = System.getProperty(PATH_PROPERTY);
    if (own != null) {
      if (own.trim().isEmpty()) {
        throw new UnsatisfiedLinkError("libhlqvr: -D" + PATH_PROPERTY
            + " is empty: name the library file, or leave the property out to load the jar's own");
      }
      Path file;
      try {
        file = Paths.get(own).toAbsolutePath();
      } catch (InvalidPathException e) {
        throw new UnsatisfiedLinkError("libhlqvr: -D" + PATH_PROPERTY + " is no path: " + e);
      }
      checkLibrary(file);
      loadChecked(file, "its directory " + file.getParent(),
          "move the file to a file system that allows it");
      return;
    }
    String platform = platform(System.getProperty("os.name"), System.getProperty("os.arch"));
    Copy copy = extract(platform);
    try {
      checkLibrary(copy.file);
      loadChecked(copy.file, "java.io.tmpdir " + copy.dir.getParent(),
          "point -Djava.io.tmpdir at a directory on a file system that allows it, or unpack the"
              + " jar's com/component/hlqvrutils/lib/native/" + platform + "/" + LIBRARY
              + " onto one and name it with -D" + PATH_PROPERTY + "=FILE");
    } finally {
      copy.remove();
      removeStale(copy.dir.getParent(), copy.owner);
    }
  }

  /**
   * System.load of a checked file; where that fails on a file system mounted noexec, an
   * UnsatisfiedLinkError that says so, with the workaround.
   */
  private static void loadChecked(Path file, String where, String workaround) {
    try {
      System.load(file.toString());
    } catch (UnsatisfiedLinkError e) {
      String mount = noexecMount(file.getParent());
      if (mount == null) {
        throw e;
      }
      UnsatisfiedLinkError error = new UnsatisfiedLinkError("libhlqvr: cannot load " + file + ": "
          + where + " is on a file system mounted noexec (at " + mount
          + "), from which no library can be mapped executable; " + workaround + " ("
          + e.getMessage() + ")");
      error.initCause(e);
      throw error;
    }
  }

  /**
   * The folder of the jar's library for an os.name and os.arch; an UnsatisfiedLinkError naming them
   * and what the jar carries where there is none.
   */
  static String platform(String osName, String osArch) {
    String os = osName == null ? "" : osName.toLowerCase(Locale.ROOT);
    if (os.startsWith("linux")) {
      switch (machine(osArch)) {
        case EM_X86_64:
          return "linux-x86_64";
        case EM_AARCH64:
          return "linux-aarch64";
        default:
          break;
      }
    }
    throw new UnsatisfiedLinkError("libhlqvr: this jar has no library for os.name=" + osName
        + ", os.arch=" + osArch + " (it carries " + String.join(", ", PLATFORMS)
        + "); name one of your own with -D" + PATH_PROPERTY + "=FILE");
  }

  // ELF e_machine values of the JVMs the library is built for.
  static final int EM_386 = 3;
  static final int EM_ARM = 40;
  static final int EM_X86_64 = 62;
  static final int EM_AARCH64 = 183;

  /** The ELF machine of an os.arch, 0 for one this class does not know. */
  static int machine(String osArch) {
    String arch = osArch == null ? "" : osArch.toLowerCase(Locale.ROOT);
    switch (arch) {
      case "amd64":
      case "x86_64":
        return EM_X86_64;
      case "aarch64":
      case "arm64":
        return EM_AARCH64;
      case "x86":
      case "i386":
      case "i486":
      case "i586":
      case "i686":
        return EM_386;
      default:
        return arch.equals("arm") || arch.startsWith("armv") ? EM_ARM : 0;
    }
  }

  /** 32 or 64, the JVM's data model, 0 where neither says. */
  static int bits(String dataModel, int machine) {
    if ("32".equals(dataModel) || "64".equals(dataModel)) {
      return Integer.parseInt(dataModel);
    }
    if (machine == EM_X86_64 || machine == EM_AARCH64) {
      return 64;
    }
    return machine == 0 ? 0 : 32;
  }

  private static String machineName(int machine) {
    switch (machine) {
      case EM_386:
        return "i386";
      case EM_ARM:
        return "arm";
      case EM_X86_64:
        return "x86_64";
      case EM_AARCH64:
        return "aarch64";
      default:
        return "machine " + machine;
    }
  }

  /** Checks the file for this JVM's os.arch and sun.arch.data.model. */
  static void checkLibrary(Path file) {
    int machine = machine(System.getProperty("os.arch"));
    checkLibrary(file, bits(System.getProperty("sun.arch.data.model"), machine), machine);
  }

  /**
   * Throws an UnsatisfiedLinkError unless the file is an ELF shared object of the class (32 or 64
   * bits, 0: any) and machine (0: any) given, whose header, program headers and their segments and
   * section header table all lie within it.
   */
  static void checkLibrary(Path file, int bits, int machine) {
    try (FileChannel in = FileChannel.open(file, StandardOpenOption.READ)) {
      long size = in.size();
      ByteBuffer ident = read(in, 0, 16);
      if (ident == null || ident.getInt(0) != 0x7f454c46) {
        throw refuse(file, "is not an ELF file");
      }
      int elfClass = ident.get(4);
      int data = ident.get(5);
      if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) {
        throw refuse(file, "is an ELF file of unknown class " + elfClass + " or data " + data);
      }
      boolean wide = elfClass == 2;
      ByteOrder order = data == 1 ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN;
      ByteBuffer h = read(in, 0, wide ? 64 : 52);
      if (h == null) {
        throw cutShort(file, "its ELF header", wide ? 64 : 52, size);
      }
      h.order(order);
      int type = h.getShort(16) & 0xffff;
      int fileMachine = h.getShort(18) & 0xffff;
      int fileBits = wide ? 64 : 32;
      if ((bits != 0 && bits != fileBits) || (machine != 0 && machine != fileMachine)) {
        String jvm = machine == 0 ? bits + "-bit" : machineName(machine) + " (" + bits + "-bit)";
        throw refuse(file, "is a library for " + machineName(fileMachine) + " (" + fileBits
            + "-bit), but this JVM is " + jvm + " (os.arch=" + System.getProperty("os.arch") + ")");
      }
      if (type != 3) {
        throw refuse(file, "is not a shared object (ELF type " + type + ")");
      }
      long phoff = wide ? h.getLong(32) : h.getInt(28) & 0xffffffffL;
      long shoff = wide ? h.getLong(40) : h.getInt(32) & 0xffffffffL;
      int phentsize = h.getShort(wide ? 54 : 42) & 0xffff;
      long phnum = h.getShort(wide ? 56 : 44) & 0xffff;
      int shentsize = h.getShort(wide ? 58 : 46) & 0xffff;
      long shnum = h.getShort(wide ? 60 : 48) & 0xffff;
      if (shoff != 0 && (shnum == 0 || phnum == 0xffff)) {
        // More than 0xfeff headers: their numbers are in section header 0.
        ByteBuffer s0 = within(shoff, shentsize, size) ? read(in, shoff, shentsize) : null;
        if (s0 == null || shentsize < (wide ? 64 : 40)) {
          throw cutShort(file, "its section header 0", shoff + shentsize, size);
        }
        s0.order(order);
        shnum = shnum != 0 ? shnum : wide ? s0.getLong(32) : s0.getInt(20) & 0xffffffffL;
        phnum = phnum != 0xffff ? phnum : s0.getInt(wide ? 44 : 28) & 0xffffffffL;
      }
      if (phnum == 0 || phentsize < (wide ? 56 : 32) || phnum * phentsize > (1 << 24)) {
        throw refuse(file, "is an ELF shared object without valid program headers");
      }
      if (!tableWithin(phoff, phnum, phentsize, size)) {
        throw cutShort(file, "its program header table", phoff + phnum * phentsize, size);
      }
      ByteBuffer ph = read(in, phoff, (int) (phnum * phentsize));
      if (ph == null) {
        throw cutShort(file, "its program header table", phoff + phnum * phentsize, size);
      }
      ph.order(order);
      for (int i = 0; i < phnum; i++) {
        int at = i * phentsize;
        long offset = wide ? ph.getLong(at + 8) : ph.getInt(at + 4) & 0xffffffffL;
        long filesz = wide ? ph.getLong(at + 32) : ph.getInt(at + 16) & 0xffffffffL;
        if (!within(offset, filesz, size)) {
          throw cutShort(file, "program header " + i + "'s segment", offset + filesz, size);
        }
      }
      if (shoff != 0 && !tableWithin(shoff, shnum, shentsize, size)) {
        throw cutShort(file, "its section header table", shoff + shnum * shentsize, size);
      }
    } catch (IOException e) {
      UnsatisfiedLinkError error =
          new UnsatisfiedLinkError("libhlqvr: cannot read " + file + ": " + e);
      error.initCause(e);
      throw error;
    }
  }

  /** Whether [offset, offset + length) lies within a file of that size, as unsigned values. */
  private static boolean within(long offset, long length, long size) {
    return offset >= 0 && length >= 0 && offset <= size && length <= size - offset;
  }

  /** Whether a table of count entries of entsize bytes at offset lies within the file. */
  private static boolean tableWithin(long offset, long count, int entsize, long size) {
    return count >= 0 && count <= size && within(offset, count * entsize, size);
  }

  /** The bytes [offset, offset + length) of the file, or null where it ends before. */
  private static ByteBuffer read(FileChannel in, long offset, int length) throws IOException {
    ByteBuffer b = ByteBuffer.allocate(length);
    while (b.hasRemaining()) {
      if (in.read(b, offset + b.position()) < 0) {
        return null;
      }
    }
    b.flip();
    return b;
  }

  private static UnsatisfiedLinkError refuse(Path file, String what) {
    return new UnsatisfiedLinkError("libhlqvr: " + file + " " + what);
  }

  private static UnsatisfiedLinkError cutShort(Path file, String what, long end, long size) {
    return refuse(file, "is cut short: " + what + " ends at byte "
        + (end < 0 ? Long.toUnsignedString(end) : end) + ", past the file's " + size + " bytes");
  }

  /**
   * The mount point of the file system that holds the directory if /proc/self/mountinfo says it is
   * mounted noexec; null if not, or where that cannot be told.
   */
  static String noexecMount(Path dir) {
    try {
      String path = dir.toRealPath().toString();
      String best = null;
      boolean noexec = false;
      Path mountinfo = Paths.get("/proc/self/mountinfo");
      for (String line : Files.readAllLines(mountinfo, StandardCharsets.UTF_8)) {
        String[] f = line.split(" ");
        if (f.length < 6) {
          continue;
        }
        String mount = unescape(f[4]);
        boolean holds = mount.equals("/") || path.equals(mount) || path.startsWith(mount + "/");
        // The later of two mounts at one point is the one on top.
        if (holds && (best == null || mount.length() >= best.length())) {
          best = mount;
          noexec = Arrays.asList(f[5].split(",")).contains("noexec");
        }
      }
      return noexec ? best : null;
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /** A mountinfo field with its octal escapes (\040 for a space) undone. */
  private static String unescape(String field) {
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < field.length(); i++) {
      char c = field.charAt(i);
      String code = i + 3 < field.length() ? field.substring(i + 1, i + 4) : "";
      if (c == '\\' && code.matches("[0-7]{3}")) {
        b.append((char) Integer.parseInt(code, 8));
        i += 3;
      } else {
        b.append(c);
      }
    }
    return b.toString();
  }

  /** The jar's library copied out, in its own directory, whose lock this process holds. */
  static final class Copy {
    final Path dir;
    final Path file;
    final UserPrincipal owner;
    private final FileChannel lock;

    Copy(Path dir, FileChannel lock) throws IOException {
      this.dir = dir;
      this.file = dir.resolve(LIBRARY);
      this.lock = lock;
      this.owner = Files.getOwner(dir, LinkOption.NOFOLLOW_LINKS);
    }

    /** Deletes the copy, the lock file and the directory, then lets go of the lock. */
    void remove() {
      try {
        removeNow(file, dir.resolve(LOCK), dir);
      } finally {
        try {
          lock.close();
        } catch (IOException e) {
          // Closing releases the lock whatever else fails.
        }
      }
    }
  }

  /**
   * Copies the platform's library out of the jar into a new private directory, holding the lock of
   * the lock file made in it first.
   */
  static Copy extract(String platform) {
    String resource = "native/" + platform + "/" + LIBRARY;
    Path tmp = Paths.get(System.getProperty("java.io.tmpdir"));
    for (int attempt = 1;; attempt++) {
      Path dir = null;
      FileChannel lock = null;
      Copy copy = null;
      try (InputStream in = Loader.class.getResourceAsStream(resource)) {
        if (in == null) {
          throw new UnsatisfiedLinkError("libhlqvr: " + resource + " is missing from the jar");
        }
        dir = Files.createTempDirectory(tmp, PREFIX, privateDirectory());
        Path lockFile = dir.resolve(LOCK);
        lock = FileChannel.open(lockFile, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE,
            LinkOption.NOFOLLOW_LINKS);
        // Another process's load may have taken the directory for a dead one's in the instant
        // before the lock: it holds the lock while it removes the directory, so that shows.
        if (lock.tryLock() == null || !Files.exists(lockFile, LinkOption.NOFOLLOW_LINKS)) {
          throw new NoSuchFileException(lockFile.toString(), null, "removed by another load");
        }
        copy = new Copy(dir, lock);
        try (OutputStream out = Files.newOutputStream(
                 copy.file, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE)) {
          byte[] buffer = new byte[8192];
          for (int n; (n = in.read(buffer)) > 0;) {
            out.write(buffer, 0, n);
          }
        }
        return copy;
      } catch (IOException e) {
        if (copy != null) {
          copy.remove();
        } else {
          if (dir != null) {
            removeNow(dir.resolve(LOCK), dir);
          }
          if (lock != null) {
            try {
              lock.close();
            } catch (IOException ignored) {
              // Nothing more to undo.
            }
          }
        }
        if (e instanceof NoSuchFileException && attempt < 3) {
          continue;
        }
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(
            "libhlqvr: cannot copy the jar's " + platform + " library into " + tmp + ": " + e);
        error.initCause(e);
        throw error;
      }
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

  /** Deletes the files, in order, or has the JVM delete them when it exits. */
  private static void removeNow(Path... paths) {
    for (int i = 0; i < paths.length; i++) {
      try {
        Files.deleteIfExists(paths[i]);
      } catch (IOException e) {
        // Deleted on exit instead, the last (the directory) registered first, so that it goes last.
        for (int j = paths.length - 1; j >= i; j--) {
          paths[j].toFile().deleteOnExit();
        }
        return;
      }
    }
  }

  /**
   * Removes the directories that loads killed before they removed their own left in tmp: each a
   * directory (not a link) of this user named as this class names them, holding only the lock file,
   * or it and the library, or nothing, whose lock no process holds. Works relative to open
   * directories, following no link; anything it cannot do it leaves.
   */
  static void removeStale(Path tmp, UserPrincipal user) {
    try (DirectoryStream<Path> top = Files.newDirectoryStream(tmp)) {
      if (!(top instanceof SecureDirectoryStream)) {
        return;
      }
      SecureDirectoryStream<Path> parent = (SecureDirectoryStream<Path>) top;
      List<Path> names = new ArrayList<>();
      for (Path entry : parent) {
        if (COPY_NAME.matcher(entry.getFileName().toString()).matches()) {
          names.add(entry.getFileName());
        }
      }
      for (Path name : names) {
        try {
          removeIfStale(parent, name, user);
        } catch (IOException | RuntimeException e) {
          // Gone already, in use, or not to be touched: left.
        }
      }
    } catch (IOException | RuntimeException e) {
      // No cleaning where tmp cannot be read.
    }
  }

  private static void removeIfStale(
      SecureDirectoryStream<Path> parent, Path name, UserPrincipal user) throws IOException {
    PosixFileAttributes attributes = parent
        .getFileAttributeView(name, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
        .readAttributes();
    if (!attributes.isDirectory() || !attributes.owner().equals(user)) {
      return;
    }
    try (SecureDirectoryStream<Path> dir =
             parent.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
      Set<String> entries = entries(dir);
      Set<String> copy = new HashSet<>(Arrays.asList(LIBRARY, LOCK));
      if (entries.isEmpty()) {
        // Killed before its lock file was made, or after it was deleted. A load that made it an
        // instant ago finds it gone and makes another.
        parent.deleteDirectory(name);
        return;
      }
      if (!entries.contains(LOCK) || !copy.containsAll(entries)) {
        return;
      }
      Path lockName = Paths.get(LOCK);
      Set<OpenOption> write =
          new HashSet<>(Arrays.asList(StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS));
      try (SeekableByteChannel channel = dir.newByteChannel(lockName, write)) {
        if (!(channel instanceof FileChannel)) {
          return;
        }
        FileLock held;
        try {
          held = ((FileChannel) channel).tryLock();
        } catch (OverlappingFileLockException e) {
          return; // this JVM's own
        }
        if (held == null) {
          return; // a live process's
        }
        // Under the lock nothing can be added; the contents must still be exactly the copy's.
        try (DirectoryStream<Path> again = dir.newDirectoryStream(Paths.get("."),
                 LinkOption.NOFOLLOW_LINKS)) {
          entries = entries(again);
        }
        for (String entry : entries) {
          BasicFileAttributes a = dir.getFileAttributeView(Paths.get(entry),
              PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS).readAttributes();
          if (!a.isRegularFile() || !copy.contains(entry)) {
            return;
          }
        }
        if (entries.contains(LIBRARY)) {
          dir.deleteFile(Paths.get(LIBRARY));
        }
        dir.deleteFile(lockName);
        parent.deleteDirectory(name);
      }
    }
  }

  private static Set<String> entries(DirectoryStream<Path> dir) {
    Set<String> names = new HashSet<>();
    for (Path p : dir) {
      names.add(p.getFileName().toString());
      if (names.size() > 2) {
        break;
      }
    }
    return names;
  }
}
