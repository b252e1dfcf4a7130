import com.component.hlqvrutils.lib.D;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Field;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.stream.Collectors;

/**
 * Uses the server jar's class D with nothing else on the class path, as a server does. One mode a
 * run (tests/packaging/test_jar.sh starts it):
 *
 * <pre>
 *   check FIXTURES RESULTS  first use from many threads at once, round trips, the fixtures against
 *                           texts.txt, the library mapped from the jar's private copy (gone
 *                           already), the copy's directory, the library os.arch's spellings
 *                           pick; writes _free of every line of tool, device, hotspot and
 *                           damaged.txt to RESULTS as JSON lines
 *   load                    one round trip; prints the file the library was mapped from
 *   refused                 class D must fail to load with an UnsatisfiedLinkError; prints its
 *                           message
 *   hold                    copies the library out as the loader does, holding the copy's lock;
 *                           prints the copy's directory and waits to be killed
 * </pre>
 *
 * Any failure ends the run with a message and status 1.
 */
public final class JarCheck {
  private JarCheck() {}

  public static void main(String[] args) {
    try {
      switch (args.length > 0 ? args[0] : "") {
        case "check" -> check(Path.of(args[1]), Path.of(args[2]));
        case "load" -> {
          roundTrip("load \uD83D\uDE00 \u00e9");
          System.out.println(mappedLibrary());
        }
        case "refused" -> refused();
        case "hold" -> {
          System.out.println(((Path) copyField(extract(), "dir")).toString());
          System.out.flush();
          Thread.sleep(Long.MAX_VALUE);
        }
        default -> fail("usage: JarCheck check FIXTURES RESULTS | load | refused | hold");
      }
    } catch (Throwable t) {
      // Ends the JVM whatever threads are still running.
      t.printStackTrace();
      fail(t.toString());
    }
  }

  static void fail(String message) {
    System.err.println("JarCheck: " + message);
    System.exit(1);
  }

  static void roundTrip(String text) {
    String envelope = D._rand(text);
    if (envelope == null || !envelope.startsWith("QVR$") || !text.equals(D._free(envelope))) {
      fail("round trip of '" + text + "' gave " + envelope);
    }
  }

  /** The file libhlqvr.so is mapped from, as /proc/self/maps names it. */
  static String mappedLibrary() throws IOException {
    List<String> files = Files.readAllLines(Path.of("/proc/self/maps")).stream()
        .filter(l -> l.contains("libhlqvr"))
        .map(l -> l.replaceFirst("^(\\S+\\s+){5}", ""))
        .distinct()
        .collect(Collectors.toList());
    if (files.size() != 1) {
      fail("libhlqvr is mapped from " + files);
    }
    return files.get(0);
  }

  static void check(Path fixtures, Path results) throws Exception {
    // First use from eight threads at once: one of them initializes D, the others wait for it.
    final int threads = 8;
    CyclicBarrier start = new CyclicBarrier(threads);
    ExecutorService pool = Executors.newFixedThreadPool(threads);
    List<Future<Boolean>> done = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      final int id = t;
      Callable<Boolean> work = () -> {
        start.await();
        for (int i = 0; i < 200; i++) {
          String text = "thread " + id + " round " + i + " " + "\u20ac\uD83D\uDE00".repeat(i % 30);
          if (!text.equals(D._free(D._rand(text)))) {
            return false;
          }
        }
        return true;
      };
      done.add(pool.submit(work));
    }
    for (Future<Boolean> f : done) {
      if (!f.get()) {
        fail("a thread's round trip failed");
      }
    }
    pool.shutdown();

    if (!D._malloc().equals("QVR Library Version: 1 (2023-03-15)") || D._sprintf() != 1) {
      fail("_malloc gave " + D._malloc() + ", _sprintf " + D._sprintf());
    }
    if (D._rand("") != null) {
      fail("_rand(\"\") is not null");
    }

    List<String> texts = Files.readAllLines(fixtures.resolve("texts.txt"), StandardCharsets.UTF_8);
    List<String> out = new ArrayList<>();
    for (String name : new String[] {"tool.txt", "device.txt", "hotspot.txt", "damaged.txt"}) {
      List<String> lines = Files.readAllLines(fixtures.resolve(name), StandardCharsets.UTF_8);
      for (int i = 0; i < lines.size(); i++) {
        String text = D._free(lines.get(i));
        if (!name.equals("damaged.txt") && !texts.get(i).equals(text)) {
          fail(name + " line " + (i + 1) + " opened to " + text);
        }
        out.add(json(text));
      }
    }
    Files.write(results, out, StandardCharsets.UTF_8);

    // The library came from the jar's copy in a directory of java.io.tmpdir, already deleted.
    String tmp = Path.of(System.getProperty("java.io.tmpdir")).toRealPath().toString();
    String mapped = mappedLibrary();
    if (!mapped.matches("\\Q" + tmp + "\\E/hlqvr-[^/]+/libhlqvr\\.so \\(deleted\\)")) {
      fail("libhlqvr is mapped from " + mapped + ", not a deleted copy in " + tmp);
    }
    try (var left = Files.list(Path.of(tmp))) {
      List<Path> names = left.collect(Collectors.toList());
      if (!names.isEmpty()) {
        fail("the copy left " + names + " behind");
      }
    }

    // A copy as the loader makes it: the library and its lock file, alone in a new rwx------
    // directory; the copy's remove() leaves nothing.
    Object copy = extract();
    Path file = (Path) copyField(copy, "file");
    Path dir = (Path) copyField(copy, "dir");
    String perms = PosixFilePermissions.toString(Files.getPosixFilePermissions(dir));
    try (var entries = Files.list(dir)) {
      List<String> names = entries.map(p -> p.getFileName().toString()).sorted()
          .collect(Collectors.toList());
      if (!perms.equals("rwx------") || !dir.getParent().toString().equals(tmp)
          || !names.equals(List.of("hlqvr.lock", "libhlqvr.so"))
          || !Arrays.equals(Files.readAllBytes(file), jarLibrary(platform()))) {
        fail("the copy " + file + " (" + Files.size(file) + " bytes) is in a " + perms
            + " directory with " + names);
      }
    }
    Method remove = copy.getClass().getDeclaredMethod("remove");
    remove.setAccessible(true);
    remove.invoke(copy);
    if (Files.exists(dir)) {
      fail("removing the copy left " + dir);
    }

    // Each JVM's spelling of os.arch for the two machines picks that machine's library.
    String[][] spellings = {{"amd64", "linux-x86_64"}, {"x86_64", "linux-x86_64"},
        {"aarch64", "linux-aarch64"}, {"arm64", "linux-aarch64"}};
    for (String[] s : spellings) {
      if (!platform("Linux", s[0]).equals(s[1])) {
        fail("os.arch=" + s[0] + " picks " + platform("Linux", s[0]) + ", not " + s[1]);
      }
    }
    System.out.println("JarCheck: " + threads + " threads, fixtures, private copy: ok");
  }

  static Class<?> loader() throws ClassNotFoundException {
    return Class.forName("com.component.hlqvrutils.lib.Loader");
  }

  /** The jar's folder of this JVM's library, as the loader names it. */
  static String platform() throws ReflectiveOperationException {
    return platform(System.getProperty("os.name"), System.getProperty("os.arch"));
  }

  /** The jar's folder of the library for an os.name and os.arch, as the loader names it. */
  static String platform(String osName, String osArch) throws ReflectiveOperationException {
    Method platform = loader().getDeclaredMethod("platform", String.class, String.class);
    platform.setAccessible(true);
    return (String) platform.invoke(null, osName, osArch);
  }

  /** The loader's copy of this JVM's library (a Loader.Copy, its lock held). */
  static Object extract() throws ReflectiveOperationException {
    Method extract = loader().getDeclaredMethod("extract", String.class);
    extract.setAccessible(true);
    return extract.invoke(null, platform());
  }

  static Object copyField(Object copy, String name) throws ReflectiveOperationException {
    Field field = copy.getClass().getDeclaredField(name);
    field.setAccessible(true);
    return field.get(copy);
  }

  /** The platform's library as the jar holds it. */
  static byte[] jarLibrary(String platform) throws IOException, ClassNotFoundException {
    try (InputStream in = loader().getResourceAsStream("native/" + platform + "/libhlqvr.so")) {
      return in.readAllBytes();
    }
  }

  static void refused() throws ReflectiveOperationException {
    try {
      Class.forName("com.component.hlqvrutils.lib.D").getMethod("_sprintf").invoke(null);
    } catch (UnsatisfiedLinkError e) {
      System.out.println(e.getMessage());
      return;
    } catch (InvocationTargetException e) {
      fail("D failed with " + e.getCause());
    }
    fail("D loaded on os.arch=" + System.getProperty("os.arch"));
  }

  /** A JSON string of the text (UTF-16 units past ASCII as escapes), or null. */
  static String json(String text) {
    if (text == null) {
      return "null";
    }
    StringBuilder b = new StringBuilder("\"");
    for (char c : text.toCharArray()) {
      if (c == '"' || c == '\\') {
        b.append('\\').append(c);
      } else if (c < 0x20 || c > 0x7e) {
        b.append(String.format("\\u%04x", (int) c));
      } else {
        b.append(c);
      }
    }
    return b.append('"').toString();
  }
}
