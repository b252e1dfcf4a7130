"""The Python package against the C API's contract, the hlqvr tool item for
item, the fixtures sealed by a JVM and a device, and the shared C library
through ctypes. unittest runs it (python -m unittest), and so does pytest.

From the project's test command: HLQVR_TOOL names the hlqvr tool and
HLQVR_C_LIBRARY the shared C library; the tests that need them are skipped
without them. The fixtures are tests/fixtures beside this folder (an sdist)
or in the project's checkout."""

import ast
import ctypes
import importlib.metadata
import importlib.resources
import inspect
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import unittest

import hlqvr

HERE = pathlib.Path(__file__).resolve().parent
README = HERE.parent / "README.md"  # the package's, in an sdist and in the checkout
FIXTURES = next((d for d in (HERE / "fixtures", HERE.parents[1] / "tests" / "fixtures")
                 if d.is_dir()), None)
TOOL = os.environ.get("HLQVR_TOOL")
C_LIBRARY = os.environ.get("HLQVR_C_LIBRARY")
STATUS_NAMES = ["ok", "not-an-envelope", "outside-limits", "text-not-well-formed",
                "lone-surrogate", "empty-text", "out-of-memory", "invalid-argument"]


def vm_form(text):
    """The bytes a Java VM hands over for a text (modified UTF-8): each UTF-16
    unit on its own, U+0000 as C0 80. Surrogates pass as they stand, so a
    lone one comes through as Java keeps it."""
    units = text.encode("utf-16-le", "surrogatepass")
    out = bytearray()
    for i in range(0, len(units), 2):
        unit = int.from_bytes(units[i:i + 2], "little")
        if 0 < unit < 0x80:
            out.append(unit)
        elif unit < 0x800:
            out += bytes([0xC0 | unit >> 6, 0x80 | unit & 0x3F])
        else:
            out += bytes([0xE0 | unit >> 12, 0x80 | unit >> 6 & 0x3F, 0x80 | unit & 0x3F])
    return bytes(out)


def tool(*args, data=None):
    """The tool's output lines (one JSON object each with --json)."""
    run = subprocess.run([TOOL, *args], input=data, capture_output=True, check=False)
    assert run.returncode in (0, 1), run.stderr
    lines = run.stdout.decode("utf-8").split("\n")[:-1]
    return [json.loads(line) for line in lines] if "--json" in args else lines


TEXTS = ["x", "héllo 😀", "a\0b", "\U0010ffff", "tab\there", "m" * 100_000]


class RoundTrips(unittest.TestCase):
    def test_texts_open_to_themselves(self):
        for text in TEXTS:
            with self.subTest(text=text[:20]):
                envelope = hlqvr.seal(text)
                self.assertTrue(envelope.startswith("QVR$") and envelope.isascii())
                self.assertEqual(hlqvr.open(envelope), text)
                self.assertEqual(hlqvr.open(envelope.encode("ascii")), text)
                self.assertEqual(hlqvr.open(hlqvr.seal(text.encode())), text)

    @unittest.skipIf(FIXTURES is None, "no tests/fixtures")
    def test_fixtures_open_to_their_texts(self):
        texts = (FIXTURES / "texts.txt").read_text("utf-8").splitlines()
        for name in ("hotspot.txt", "device.txt", "tool.txt"):
            envelopes = (FIXTURES / name).read_text("ascii").splitlines()
            with self.subTest(name):
                self.assertEqual([hlqvr.open(e) for e in envelopes], texts)
                self.assertEqual(hlqvr.open_many(envelopes), texts)

    def test_raw_is_the_vms_form(self):
        """raw opening gives what a VM hands over; raw sealing takes it, a
        lone surrogate among it, and a device's four-byte sequences too."""
        for text in TEXTS + ["lone \ud800 high", "\udfff", "pair \ud83d\ude00 split"]:
            with self.subTest(text=text[:20]):
                vm = vm_form(text)
                envelope = hlqvr.seal(vm, raw=True)
                self.assertIsInstance(envelope, str)
                self.assertEqual(hlqvr.open(envelope, raw=True), vm)
                self.assertEqual(hlqvr.open_many([envelope], raw=True), [vm])
                try:  # the text as UTF-16 reads it: a pair is one character
                    want = text.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
                except UnicodeDecodeError:  # a lone surrogate
                    with self.assertRaises(hlqvr.LoneSurrogateError):
                        hlqvr.open(envelope)
                    continue
                self.assertEqual(hlqvr.open(envelope), want)
                self.assertEqual(hlqvr.open(hlqvr.seal(want), raw=True), vm)
        device = "😀".encode()  # four bytes, as Android seals
        self.assertEqual(hlqvr.open(hlqvr.seal(device, raw=True)), "😀")
        self.assertEqual(hlqvr.open(hlqvr.seal(device, raw=True), raw=True), device)

    def test_raw_sealing_takes_bytes_alone(self):
        with self.assertRaisesRegex(TypeError, "expected bytes, not str"):
            hlqvr.seal("text", raw=True)
        got = hlqvr.seal_many([b"a", "b"], raw=True, return_exceptions=True)
        self.assertEqual(hlqvr.open(got[0]), "a")
        self.assertIsInstance(got[1], TypeError)
        with self.assertRaises(hlqvr.TextNotWellFormedError):  # raw, a NUL byte does not seal
            hlqvr.seal(b"a\0b", raw=True)


class Failures(unittest.TestCase):
    def test_failures_raise_their_status(self):
        for call, argument, error, status in [
            (hlqvr.open, "not an envelope at all, though long enough", hlqvr.NotAnEnvelopeError,
             1),
            (hlqvr.open, "", hlqvr.NotAnEnvelopeError, 1),
            (hlqvr.open, "QVR$z1" + "A" * 60, hlqvr.OutsideLimitsError, 2),
            (hlqvr.seal, "", hlqvr.EmptyTextError, 5),
            (hlqvr.seal, b"", hlqvr.EmptyTextError, 5),
            (hlqvr.seal, "lone \ud800", hlqvr.TextNotWellFormedError, 3),
            (hlqvr.seal, b"\xff", hlqvr.TextNotWellFormedError, 3),
        ]:
            with self.subTest(call=call.__name__, argument=argument), \
                    self.assertRaises(error) as caught:
                call(argument)
            e = caught.exception
            self.assertIsInstance(e, ValueError)
            self.assertIsInstance(e, hlqvr.Error)
            self.assertEqual((e.status, e.name, str(e)),
                             (status, STATUS_NAMES[status], hlqvr.status_text(status)))

    def test_every_status_has_the_c_apis_name(self):
        self.assertEqual([hlqvr.status_name(s) for s in range(len(STATUS_NAMES))], STATUS_NAMES)
        self.assertEqual(hlqvr.status_name(len(STATUS_NAMES)), "unknown-status")

    def test_a_raw_text_opens_to_the_c_apis_status(self):
        for data, error in [
            (b"lone \xed\xa0\x80", hlqvr.LoneSurrogateError),
            (b"cut \xed\xa0", hlqvr.TextNotWellFormedError),
            # Two faults: the one that comes first in the text wins.
            (b"\xed\xa0\x80\xed", hlqvr.LoneSurrogateError),
            (b"\xed \xed\xa0\x80", hlqvr.TextNotWellFormedError),
        ]:
            envelope = hlqvr.seal(data, raw=True)
            with self.subTest(data=data), self.assertRaises(error) as caught:
                hlqvr.open(envelope)
            self.assertEqual(hlqvr.inspect(envelope)["opens"], caught.exception.name)
            self.assertEqual(hlqvr.open(envelope, raw=True), data)

    def test_memory_errors_are_memory_errors(self):
        self.assertTrue(issubclass(hlqvr.OutOfMemoryError, MemoryError))
        self.assertTrue(issubclass(hlqvr.OutOfMemoryError, hlqvr.Error))

    def test_wrong_types_are_type_errors(self):
        for call in (hlqvr.seal, hlqvr.open, hlqvr.inspect):
            with self.subTest(call.__name__), self.assertRaisesRegex(
                    TypeError, "expected str or bytes, not int"):
                call(42)
        with self.assertRaises(TypeError):
            hlqvr.open_many([hlqvr.seal("x"), 42])
        good = hlqvr.seal("x")
        for call, args, kwargs, message in [
            (hlqvr.open, (good, True), {}, "positional"),  # raw is keyword-only
            (hlqvr.open, (good,), {"envelope": good}, "envelope"),
            (hlqvr.open, (), {"raw": True}, "missing"),
            (hlqvr.seal, (), {}, "missing"),
            (hlqvr.seal, ("x",), {"texts": "x"}, "texts"),
            (hlqvr.inspect, (good,), {"raw": False}, "raw"),
            (hlqvr.open_many, ([good],), {"envelope": [good]}, "envelope"),
        ]:
            with self.subTest(call=call.__name__, args=args, kwargs=kwargs), \
                    self.assertRaisesRegex(TypeError, message):
                call(*args, **kwargs)


GOOD = hlqvr.seal("good")


class Batches(unittest.TestCase):
    def test_batches_agree_with_single_calls(self):
        texts = [f"text {i} é" for i in range(1000)]
        envelopes = hlqvr.seal_many(iter(texts))  # any iterable
        self.assertEqual(hlqvr.open_many(envelopes), texts)
        self.assertEqual(hlqvr.open_many(tuple(e.encode() for e in envelopes)), texts)
        self.assertEqual(hlqvr.open_many(envelopes, raw=True), [t.encode() for t in texts])
        self.assertEqual((hlqvr.seal_many([]), hlqvr.open_many([]), hlqvr.open_lines([])),
                         ([], [], []))

    def test_a_failing_item_says_its_index(self):
        """Raised, the first failure in order; returned, each in its place."""
        for call, items, failures in [
            (hlqvr.open_many, [GOOD, "bad", GOOD, ""], {1: hlqvr.NotAnEnvelopeError,
                                                        3: hlqvr.NotAnEnvelopeError}),
            (hlqvr.open_many, [GOOD] * 300 + [GOOD.encode(), "bad"],
             {301: hlqvr.NotAnEnvelopeError}),
            (hlqvr.open_many, [GOOD, GOOD, 42], {2: TypeError}),
            (hlqvr.open_many, [42, "bad"], {0: TypeError, 1: hlqvr.NotAnEnvelopeError}),
            (hlqvr.open_lines, ["bad\n", 42], {0: hlqvr.NotAnEnvelopeError, 1: TypeError}),
            (hlqvr.open_lines, ["x\ud800\n", GOOD + "\r\n"], {0: hlqvr.TextNotWellFormedError}),
            (hlqvr.seal_many, ["a", "", "c\ud800"], {1: hlqvr.EmptyTextError,
                                                     2: hlqvr.TextNotWellFormedError}),
            (hlqvr.seal_many, ["a"] * 2000 + [None], {2000: TypeError}),
        ]:
            first = min(failures)
            with self.subTest(call=call.__name__, first=first):
                with self.assertRaises(failures[first]) as caught:
                    call(items)
                e = caught.exception
                self.assertIs(type(e), failures[first])
                self.assert_placed(e, call, first)
                # A generator too: its items are gone once read, so each
                # exception is made from the batch's own copy of them.
                for got in (call(items, return_exceptions=True),
                            call((item for item in items), return_exceptions=True)):
                    self.assertEqual(len(got), len(items))
                    self.assertEqual({i: type(r) for i, r in enumerate(got)
                                      if isinstance(r, Exception)}, failures)
                    for i in failures:
                        self.assert_placed(got[i], call, i)
                    for i, r in enumerate(got):
                        if i not in failures:
                            self.assertEqual(
                                r if call is not hlqvr.seal_many else hlqvr.open(r),
                                "good" if call is not hlqvr.seal_many else items[i])

    def assert_placed(self, e, call, index):
        """index is the item's, from 0; open_lines says the line's number,
        from 1, as the tool does, in its message and line attribute."""
        self.assertEqual(e.index, index)
        if call is hlqvr.open_lines:
            self.assertEqual(e.line, index + 1)
            self.assertTrue(str(e).startswith(f"line {index + 1}: "), str(e))
        else:
            self.assertFalse(hasattr(e, "line"))
            self.assertTrue(str(e).startswith(f"item {index}: "), str(e))

    def test_a_block_of_lines_opens_as_open_lines_its_lines(self):
        """Line for line, chunk after chunk (some cut short by their bytes),
        with the exceptions naming their lines; the last line ends in a lone
        CR."""
        lines = [GOOD + "\n"] * 700
        lines[1], lines[299], lines[699] = "bad\r\n", "\n", GOOD + "\r"
        lines[300:305] = ["x" * 400_000 + "\n"] * 5
        block = "".join(lines).encode()

        def seen(results):
            return [(type(r), str(r), r.index, r.line) if isinstance(r, Exception) else r
                    for r in results]

        for raw in (False, True):
            with self.subTest(raw=raw):
                want = hlqvr.open_lines(lines, raw=raw, return_exceptions=True)
                got = hlqvr._hlqvr.open_line_block(block, raw=raw, return_exceptions=True)
                self.assertEqual(seen(got), seen(want))
        with self.assertRaises(hlqvr.NotAnEnvelopeError) as caught:
            hlqvr._hlqvr.open_line_block(block)
        self.assertEqual((caught.exception.line, str(caught.exception)[:8]), (2, "line 2: "))
        self.assertEqual(hlqvr._hlqvr.open_line_block(b""), [])
        with self.assertRaisesRegex(TypeError, "expected bytes, not str"):
            hlqvr._hlqvr.open_line_block(GOOD)

    def test_one_str_or_bytes_is_not_a_batch(self):
        for call in (hlqvr.seal_many, hlqvr.open_many, hlqvr.open_lines):
            for one in ("hello", b"hello", bytearray(b"hello"), ""):
                with self.subTest(call=call.__name__, one=one), self.assertRaisesRegex(
                        TypeError, "must be an iterable of items, not a single"):
                    call(one, return_exceptions=True)

    def test_batches_hold_their_items_while_another_thread_rewrites_them(self):
        """Another thread swaps every item of the list between two sets, each
        time for new objects, while batches run: each result is that of the
        item's old or new value, never of freed memory."""
        n = 20_000
        texts = [[f"{which} {i} {'é' * (i % 700)}" for i in range(n)] for which in ("old", "new")]
        for call in (hlqvr.open_many, hlqvr.seal_many):
            with self.subTest(call.__name__):
                if call is hlqvr.open_many:
                    sealed = [hlqvr.seal_many(t) for t in texts]
                    # A new bytes object each time.
                    fresh = [lambda i, s=s: s[i].encode() for s in sealed]

                    def text_of(result):
                        return result
                else:
                    fresh = [lambda i, t=t: (t[i] + "!")[:-1] for t in texts]  # a new str
                    text_of = hlqvr.open
                items = [fresh[0](i) for i in range(n)]
                stop = threading.Event()

                def rewrite():
                    side = 1
                    while not stop.is_set():
                        for i in range(n):
                            items[i] = fresh[side](i)
                        side = 1 - side

                swapper = threading.Thread(target=rewrite)
                swapper.start()
                try:
                    for _ in range(4):
                        results = call(items)
                        for i, result in enumerate(results):
                            self.assertIn(text_of(result), (texts[0][i], texts[1][i]))
                finally:
                    stop.set()
                    swapper.join()

    def test_batches_run_on_many_threads_at_once(self):
        envelopes = hlqvr.seal_many([f"line {i}" for i in range(20_000)])
        results = [None] * 8

        def work(i):
            results[i] = hlqvr.open_many(envelopes)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        want = [f"line {i}" for i in range(20_000)]
        self.assertTrue(all(r == want for r in results))


INTERRUPTED = """
import signal, sys, threading
import hlqvr
signal.signal(signal.SIGINT, signal.default_int_handler)
items = [sys.stdin.read()] * 1_000_000  # minutes of work, were it not interrupted
threading.Timer(0.5, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
try:
    hlqvr.open_many(items, return_exceptions=True)
except KeyboardInterrupt:
    print("interrupted")
"""

GROWTH = """
import os
import hlqvr


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


text = "é" * 2048
envelope = hlqvr.seal(text)
batch = [envelope, envelope.encode(), "bad", 42, text[:-1] + "\\ud800"]
failing = ((hlqvr.open, "bad"), (hlqvr.seal, ""), (hlqvr.open, 42), (hlqvr.seal, "\\ud800"),
           (hlqvr.inspect, 42), (hlqvr.open_many, batch), (hlqvr.seal_many, [text, 42]),
           (hlqvr.open_lines, batch), (hlqvr.seal, text, True))
wide = ["bad"] * 1000  # failures whose indexes are, mostly, not cached small ints


def calls():
    for i in range(500):
        if i % 25 == 0:
            hlqvr.open_many(wide, return_exceptions=True)
        assert hlqvr.open(hlqvr.seal(text)) == text
        assert hlqvr.open(hlqvr.seal(text.encode(), raw=True), raw=True) == text.encode()
        hlqvr.inspect(envelope)
        hlqvr.seal_many([text, text.encode()])
        hlqvr.open_many(batch, return_exceptions=True)
        hlqvr.open_lines(batch, raw=True, return_exceptions=True)
        hlqvr.seal_many(batch, return_exceptions=True)
        for call, *arguments in failing:
            try:
                call(*arguments)
            except (ValueError, TypeError):
                continue
            raise AssertionError(call)


calls()
before = resident_bytes()
for _ in range(20):
    calls()
print(resident_bytes() - before)
"""


class Processes(unittest.TestCase):
    def test_ctrl_c_interrupts_a_long_batch(self):
        """A batch of a million envelopes of 1 MiB (each fails at its end, so
        it is all decrypted) takes far longer than the test waits."""
        envelope = hlqvr.seal(b"x" * (1 << 20) + b"\xed\xa0\x80", raw=True)
        run = subprocess.run([sys.executable, "-c", INTERRUPTED], input=envelope, text=True,
                             capture_output=True, timeout=60, check=False)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "interrupted\n", ""))

    def test_calls_do_not_grow_the_process(self):
        """Every form, failures among them, 10,000 times over, in a process of
        its own (a heap that earlier tests grew would hide a leak): a leak of
        one item's text or envelope (4 KiB and more) per call would pass the
        bound many times."""
        run = subprocess.run([sys.executable, "-c", GROWTH], capture_output=True, text=True,
                             timeout=120, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLess(int(run.stdout), 2 << 20)


# tests/fixtures/tool.txt's first envelope, of "hello".
FIXTURE = "QVR$41hssd41061v82R8l33uz4S5SmzWqdTk51wHRWPNyShQjAs483UVeK505y39"
# tool.txt's fourth envelope, cut inside its body: a whole block, the wrong key.
LONGER = "QVR$61468pS773q7r09vr7oy8zw7afpNVIF2sWXaE_L_ASVQSNRm6I05Nc5qD6BRVd"
NOTHING = dict(envelope=False, filler_count=0, fields_inside=False, iv_text="", key_text="",
               body_length=0, decrypt_length=0, within_limits=False, last_byte=-1,
               padding="not-reached", text_length=0, text="ok", opens="not-an-envelope")
NOT_INSIDE = dict(NOTHING, envelope=True, filler_count=4, opens="outside-limits")
SHORT_BODY = dict(NOT_INSIDE, fields_inside=True, iv_text="4zu33l8R28v16014")
# Envelopes whose fields hold bytes that are not printable ASCII, as a
# damaged envelope may: the tool writes them as \xHH, a backslash too.
ODD_FIELDS = [FIXTURE[:12] + "\\" + FIXTURE[13:], FIXTURE[:-3] + "\x7f\x01\x1b",
              FIXTURE[:-2] + "é", (FIXTURE[:-1] + "\xff").encode("latin-1")]


class Inspect(unittest.TestCase):
    def test_inspect_reports_every_field(self):
        report = hlqvr.inspect(hlqvr.seal("hello"))
        self.assertTrue(report["envelope"] and report["fields_inside"]
                        and report["within_limits"])
        self.assertTrue(4 <= report["filler_count"] <= 7)
        self.assertEqual((len(report["iv_text"]), len(report["key_text"])), (16, 16))
        self.assertEqual((report["body_length"], report["decrypt_length"]), (22, 16))
        self.assertEqual((report["last_byte"], report["padding"], report["text_length"]),
                         (11, "cut-fill", 5))
        self.assertEqual((report["text"], report["opens"]), ("ok", "ok"))
        self.assertIs(hlqvr.inspect(envelope="short")["envelope"], False)

    def test_inspect_reports_cut_envelopes_nuls_and_odd_bytes(self):
        for envelope, report in [
            (FIXTURE, dict(SHORT_BODY, key_text="jAs483UVeK505y39", body_length=22,
                           decrypt_length=16, within_limits=True, last_byte=11,
                           padding="cut-fill", text_length=5, opens="ok")),
            (FIXTURE[:36], NOTHING),  # too short
            (FIXTURE[:37], NOT_INSIDE),
            (FIXTURE[:45], dict(SHORT_BODY, key_text="mzWqdTk51wHRWPNy", body_length=3,
                                decrypt_length=2)),
            (FIXTURE[:63], dict(SHORT_BODY, key_text="QjAs483UVeK505y3", body_length=21,
                                decrypt_length=15)),
            (LONGER, dict(SHORT_BODY, filler_count=6, iv_text="7wz8yo7rv90r7q37",
                          key_text="Rm6I05Nc5qD6BRVd", body_length=22, decrypt_length=16,
                          within_limits=True, last_byte=77, padding="none", text_length=16,
                          text="text-not-well-formed", opens="text-not-well-formed")),
            (FIXTURE[:10] + "\0" + FIXTURE[11:], NOTHING),
            (FIXTURE + "\0", NOTHING),
            (FIXTURE[:-1].encode() + b"\0", NOTHING),
        ]:
            with self.subTest(envelope=envelope):
                got = hlqvr.inspect(envelope)
                self.assertEqual(got, report)
                self.assertEqual(list(got), list(NOTHING))  # the tool's order

    def test_fields_show_odd_bytes_as_the_tool_does(self):
        fields = [(r["iv_text"], r["key_text"]) for r in map(hlqvr.inspect, ODD_FIELDS)]
        iv = "4zu33l8R28v16014"
        self.assertEqual(fields, [("4zu33l8R28v16\\x5c14", "jAs483UVeK505y39"),
                                  (iv, "jAs483UVeK505\\x7f\\x01\\x1b"),
                                  (iv, "jAs483UVeK505y\\xc3\\xa9"),
                                  (iv, "jAs483UVeK505y3\\xff")])


@unittest.skipIf(not TOOL or FIXTURES is None, "HLQVR_TOOL is not set (the test command sets it)")
class AgreesWithTheTool(unittest.TestCase):
    """Item for item, the package and `hlqvr ... --json -f FILE` on the same
    lines: the fixtures sealed by a JVM, a device and the tool, damaged
    envelopes, and envelopes with odd bytes in their fields."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.files = [FIXTURES / name for name in
                     ("tool.txt", "device.txt", "hotspot.txt", "damaged.txt")]
        odd = pathlib.Path(cls.folder.name, "odd.txt")
        odd.write_bytes(b"\n".join(e.encode() if isinstance(e, str) else e
                                   for e in ODD_FIELDS) + b"\n")
        cls.files.append(odd)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def compare(self, want, got):
        """A tool's JSON object against a result or exception."""
        if isinstance(got, Exception):
            self.assertEqual((want["ok"], want["status"]), (False, got.name))
        else:
            self.assertTrue(want["ok"])
            self.assertEqual(want.get("text", want.get("bytes")),
                             got if isinstance(got, str) else got.hex())

    def test_open(self):
        for path in self.files:
            with self.subTest(path.name), path.open("rb") as f:
                got = hlqvr.open_lines(f, return_exceptions=True)
                raw = hlqvr.open_lines(path.read_bytes().splitlines(), raw=True,
                                       return_exceptions=True)
                want = tool("open", "--json", "-f", str(path))
                want_raw = tool("open", "--raw", "--json", "-f", str(path))
                self.assertEqual((len(got), len(raw)), (len(want), len(want_raw)))
                for w, g in zip(want + want_raw, got + raw):
                    self.compare(w, g)
                # The tool's messages, hlqvr: FILE:LINE: ..., name the lines
                # that open_lines's failures name.
                errors = subprocess.run([TOOL, "open", "-f", str(path)], capture_output=True,
                                        check=False).stderr.decode().splitlines()
                lines = [int(m.split(":")[2]) for m in errors
                         if m.startswith(f"hlqvr: {path}:")]
                self.assertEqual([(e.line, str(e).split(":")[0]) for e in got
                                  if isinstance(e, Exception)],
                                 [(n, f"line {n}") for n in lines])

    def test_inspect(self):
        for path in self.files:
            with self.subTest(path.name):
                want = tool("inspect", "--json", "-f", str(path))
                got = [hlqvr.inspect(line) for line in path.read_bytes().splitlines()]
                self.assertEqual(len(got), len(want))
                for w, g in zip(want, got):
                    self.assertEqual(w.pop("ok"), True)
                    self.assertEqual(list(w.items()), list(g.items()))

    def test_lines_open_as_the_tool_opens_them(self):
        """A file's lines as Python iterates it, bytes or str, LF and CRLF,
        a last line without an end or with a lone CR, blank lines."""
        envelopes = hlqvr.seal_many(["lf", "crlf", "é\tx", "cr", "last"])
        data = (f"{envelopes[0]}\n{envelopes[1]}\r\n\n{envelopes[2]}\r\n\r\n"
                f"{envelopes[3]}\r\r\n \n{envelopes[4]}\r").encode()
        path = pathlib.Path(self.folder.name, "lines.txt")
        path.write_bytes(data)
        want = tool("open", "--json", "-f", str(path))
        self.assertEqual([w.get("text") for w in want],
                         ["lf", "crlf", None, "é\tx", None, None, None, "last"])
        with path.open("rb") as f:
            as_bytes = hlqvr.open_lines(f, return_exceptions=True)
        with path.open(newline="\n", encoding="utf-8") as f:  # str lines, split at LF alone
            as_str = hlqvr.open_lines(f, return_exceptions=True)
        as_block = hlqvr._hlqvr.open_line_block(data, return_exceptions=True)
        for got in (as_bytes, as_str, as_block):
            self.assertEqual(len(got), len(want))
            for w, g in zip(want, got):
                self.compare(w, g)
        with self.assertRaises(hlqvr.Error):
            hlqvr.open_many([envelopes[0] + "\n"])  # open_many takes items as they are


    def test_error_lines_are_the_tools(self):
        """A file's line and an argument's as the tool frames them; a file
        name that is not UTF-8 keeps its bytes, as Python was given them."""
        path = pathlib.Path(self.folder.name, "errors.txt")
        path.write_bytes(f"{GOOD}\nbad\n".encode())
        message = hlqvr._hlqvr.tool_open_message(STATUS_NAMES.index("not-an-envelope"))
        for args, source in ((["-f", str(path)], str(path)), ([GOOD, "bad"], None)):
            want = subprocess.run([TOOL, "open", *args], capture_output=True, check=False).stderr
            self.assertEqual(hlqvr._hlqvr.tool_error_line(source, 2, message), want)
        self.assertEqual(hlqvr._hlqvr.tool_error_line(os.fsdecode(b"odd \xff"), 7, "\u00e9"),
                         b"hlqvr: odd \xff:7: \xc3\xa9\n")
        with self.assertRaisesRegex(ValueError, "null"):
            hlqvr._hlqvr.tool_error_line("a\0b", 1, "cut short")


def stub_signatures():
    """The signatures the stubs give the extension's functions: name, and
    (parameter, kind, default) for each parameter of its first overload."""
    stub = importlib.resources.files("hlqvr").joinpath("_hlqvr.pyi").read_text("utf-8")
    found = {}
    for node in ast.parse(stub).body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            defaults = [None] * (len(a.posonlyargs) + len(a.args) - len(a.defaults)) + a.defaults
            params = [(p.arg, "POSITIONAL_ONLY", d) for p, d in zip(a.posonlyargs, defaults)]
            params += [(p.arg, "POSITIONAL_OR_KEYWORD", d)
                       for p, d in zip(a.args, defaults[len(a.posonlyargs):])]
            params += [(p.arg, "KEYWORD_ONLY", d) for p, d in zip(a.kwonlyargs, a.kw_defaults)]
            found.setdefault(node.name, [(n, k, None if d is None else ast.literal_eval(d))
                                 for n, k, d in params])
    return found


class Package(unittest.TestCase):
    def test_the_package_has_the_librarys_version(self):
        # Both are the project's: the build backend reads it for the package, and the
        # library is built with it.
        self.assertEqual(importlib.metadata.version("hlqvr"), hlqvr.__version__)
        self.assertEqual(hlqvr.__version__, hlqvr.library_version)

    def test_every_function_has_the_signature_of_its_stub(self):
        stubs = stub_signatures()
        functions = {name for name in hlqvr._hlqvr.__dict__
                     if callable(getattr(hlqvr._hlqvr, name)) and not name[0].isupper()}
        self.assertEqual(set(stubs), functions)
        self.assertTrue(importlib.resources.files("hlqvr").joinpath("py.typed").is_file())
        for name, params in stubs.items():
            with self.subTest(name):
                signature = inspect.signature(getattr(hlqvr._hlqvr, name))
                self.assertEqual(
                    [(p.name, p.kind.name, None if p.default is p.empty else p.default)
                     for p in signature.parameters.values()], params)

    @unittest.skipIf(not README.is_file(), "no README.md beside tests/")
    def test_the_readmes_examples_run_as_written(self):
        blocks = re.findall(r"^```python\n(.*?)^```", README.read_text("utf-8"), re.S | re.M)
        self.assertGreaterEqual(len(blocks), 6)
        with tempfile.TemporaryDirectory() as folder:
            for block in blocks:
                with self.subTest(block.split("\n")[2]):
                    run = subprocess.run([sys.executable, "-c", block], cwd=folder,
                                         capture_output=True, text=True, timeout=60, check=False)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_keywords_are_accepted(self):
        envelope = hlqvr.seal(text="kw", raw=False)
        self.assertEqual(hlqvr.open(envelope=envelope), "kw")
        self.assertEqual(hlqvr.open_many(envelopes=[envelope], raw=True, return_exceptions=True),
                         [b"kw"])
        self.assertEqual(hlqvr.open_lines(lines=[envelope + "\n"]), ["kw"])
        self.assertEqual(hlqvr.open(hlqvr.seal_many(texts=["x"])[0]), "x")


@unittest.skipIf(not C_LIBRARY, "HLQVR_C_LIBRARY is not set (the test command sets it)")
class SharedLibrary(unittest.TestCase):
    """libhlqvr_c.so through ctypes, as any foreign caller would load it."""

    @classmethod
    def setUpClass(cls):
        lib = ctypes.CDLL(C_LIBRARY)
        lib.hlqvr_seal.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                                   ctypes.POINTER(ctypes.c_void_p),
                                   ctypes.POINTER(ctypes.c_size_t)]
        lib.hlqvr_seal.restype = ctypes.c_int
        lib.hlqvr_free.argtypes = [ctypes.c_void_p]
        lib.hlqvr_version.restype = ctypes.c_char_p
        lib.hlqvr_status_name.argtypes = [ctypes.c_int]
        lib.hlqvr_status_name.restype = ctypes.c_char_p
        cls.lib = lib

    def test_the_shared_library_agrees(self):
        lib = self.lib
        self.assertEqual(lib.hlqvr_version().decode(), hlqvr.library_version)
        self.assertEqual([lib.hlqvr_status_name(s).decode() for s in range(len(STATUS_NAMES))],
                         STATUS_NAMES)
        out = ctypes.c_void_p()
        length = ctypes.c_size_t()
        data = b"from ctypes \xed\xa0\x80"
        self.assertEqual(lib.hlqvr_seal(data, len(data), 1, ctypes.byref(out),
                                        ctypes.byref(length)), 0)
        envelope = ctypes.string_at(out, length.value)
        lib.hlqvr_free(out)
        self.assertEqual(hlqvr.open(envelope, raw=True), data)


if __name__ == "__main__":
    unittest.main()
