"""The Python package against the C API's contract, the fixtures sealed by a
JVM and a device, and the shared C library through ctypes."""

import ctypes
import importlib.metadata
import subprocess
import sys
import threading

import pytest

import hlqvr


@pytest.fixture(scope="module")
def capi(c_library):
    """libhlqvr_c.so through ctypes, as any foreign caller would load it."""
    lib = ctypes.CDLL(str(c_library))
    lib.hlqvr_seal.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint,
                               ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
    lib.hlqvr_seal.restype = ctypes.c_int
    lib.hlqvr_free.argtypes = [ctypes.c_void_p]
    lib.hlqvr_version.restype = ctypes.c_char_p
    lib.hlqvr_status_name.argtypes = [ctypes.c_int]
    lib.hlqvr_status_name.restype = ctypes.c_char_p
    return lib


def raw_seal(capi, data):
    """An envelope of the bytes as they stand (HLQVR_RAW), made through ctypes."""
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()
    assert capi.hlqvr_seal(data, len(data), 1, ctypes.byref(out), ctypes.byref(length)) == 0
    envelope = ctypes.string_at(out, length.value).decode("ascii")
    capi.hlqvr_free(out)
    return envelope


@pytest.mark.parametrize("text", ["x", "héllo 😀", "a\0b", "\U0010ffff", "tab\there", "m" * 100_000])
def test_round_trip(text):
    envelope = hlqvr.seal(text)
    assert envelope.startswith("QVR$") and envelope.isascii()
    assert hlqvr.open(envelope) == text
    assert hlqvr.open(envelope.encode("ascii")) == text


def test_fixtures_open_to_their_texts(fixtures):
    texts = (fixtures / "texts.txt").read_text("utf-8").splitlines()
    for name in ("hotspot.txt", "device.txt", "tool.txt"):
        envelopes = (fixtures / name).read_text("ascii").splitlines()
        assert [hlqvr.open(e) for e in envelopes] == texts, name
        assert hlqvr.open_many(envelopes) == texts, name


@pytest.mark.parametrize("call, argument, error, status, name", [
    (hlqvr.open, "not an envelope at all, though long enough", hlqvr.NotAnEnvelopeError, 1,
     "not-an-envelope"),
    (hlqvr.open, "", hlqvr.NotAnEnvelopeError, 1, "not-an-envelope"),
    (hlqvr.open, "QVR$z1" + "A" * 60, hlqvr.OutsideLimitsError, 2, "outside-limits"),
    (hlqvr.seal, "", hlqvr.EmptyTextError, 5, "empty-text"),
    (hlqvr.seal, "lone \ud800", hlqvr.TextNotWellFormedError, 3, "text-not-well-formed"),
])
def test_failures_raise_their_status(call, argument, error, status, name):
    with pytest.raises(error) as caught:
        call(argument)
    assert isinstance(caught.value, ValueError)
    assert isinstance(caught.value, hlqvr.Error)
    assert caught.value.status == status
    assert caught.value.name == name == hlqvr.status_name(status)
    assert str(caught.value) == hlqvr.status_text(status)


def test_every_status_has_the_c_apis_name(capi):
    names = ["ok", "not-an-envelope", "outside-limits", "text-not-well-formed",
             "lone-surrogate", "empty-text", "out-of-memory", "invalid-argument"]
    assert [hlqvr.status_name(s) for s in range(len(names))] == names
    assert [capi.hlqvr_status_name(s).decode() for s in range(len(names))] == names
    assert hlqvr.status_name(len(names)) == "unknown-status"


@pytest.mark.parametrize("data, error, status", [
    (b"lone \xed\xa0\x80", hlqvr.LoneSurrogateError, 4),
    (b"cut \xed\xa0", hlqvr.TextNotWellFormedError, 3),
    # Two faults: the one that comes first in the text wins.
    (b"\xed\xa0\x80\xed", hlqvr.LoneSurrogateError, 4),
    (b"\xed \xed\xa0\x80", hlqvr.TextNotWellFormedError, 3),
], ids=["lone", "cut", "lone-then-cut", "cut-then-lone"])
def test_a_raw_text_opens_to_the_c_apis_status(capi, data, error, status):
    envelope = raw_seal(capi, data)
    with pytest.raises(error) as caught:
        hlqvr.open(envelope)
    assert caught.value.status == status
    assert hlqvr.inspect(envelope)["open_status"] == status


def test_memory_errors_are_memory_errors():
    assert issubclass(hlqvr.OutOfMemoryError, MemoryError)
    assert issubclass(hlqvr.OutOfMemoryError, hlqvr.Error)


def test_wrong_types_are_type_errors():
    for call in (hlqvr.seal, hlqvr.open, hlqvr.inspect):
        with pytest.raises(TypeError):
            call(42)
    with pytest.raises(TypeError):
        hlqvr.open_many([hlqvr.seal("x"), 42])


def test_batches_agree_with_single_calls():
    texts = [f"text {i} é" for i in range(1000)]
    envelopes = hlqvr.seal_many(iter(texts))  # any iterable
    assert hlqvr.open_many(envelopes) == texts
    assert hlqvr.open_many(tuple(e.encode() for e in envelopes)) == texts
    assert hlqvr.seal_many([]) == [] and hlqvr.open_many([]) == []


def test_batches_raise_or_return_the_failures():
    good = hlqvr.seal("good")
    items = [good, "bad", good, ""]
    with pytest.raises(hlqvr.NotAnEnvelopeError):
        hlqvr.open_many(items)
    got = hlqvr.open_many(items, return_exceptions=True)
    assert got[0] == "good" and got[2] == "good"
    assert isinstance(got[1], hlqvr.NotAnEnvelopeError) and got[1].status == 1
    assert isinstance(got[3], hlqvr.NotAnEnvelopeError)
    sealed = hlqvr.seal_many(["a", "", "b\ud800"], return_exceptions=True)
    assert hlqvr.open(sealed[0]) == "a"
    assert isinstance(sealed[1], hlqvr.EmptyTextError)
    assert isinstance(sealed[2], hlqvr.TextNotWellFormedError)


GOOD = hlqvr.seal("good")


@pytest.mark.parametrize("call, items, failures", [
    (hlqvr.open_many, [GOOD, "bad", GOOD], {1: hlqvr.NotAnEnvelopeError}),
    (hlqvr.open_many, [GOOD] * 300 + [GOOD.encode(), "bad"], {301: hlqvr.NotAnEnvelopeError}),
    (hlqvr.open_many, [GOOD, GOOD, 42], {2: TypeError}),
    (hlqvr.open_many, [42, "bad"], {0: TypeError, 1: hlqvr.NotAnEnvelopeError}),
    (hlqvr.open_many, ["bad", 42], {0: hlqvr.NotAnEnvelopeError, 1: TypeError}),
    (hlqvr.seal_many, ["a", "b", "c\ud800"], {2: hlqvr.TextNotWellFormedError}),
    (hlqvr.seal_many, ["a"] * 2000 + [None], {2000: TypeError}),
])
def test_a_failing_item_says_its_index(call, items, failures):
    """Raised, the first failure in order; returned, each in its place."""
    first = min(failures)
    with pytest.raises(failures[first]) as caught:
        call(items)
    assert type(caught.value) is failures[first]
    assert caught.value.index == first
    assert str(caught.value).startswith(f"item {first}: ")
    got = call(items, return_exceptions=True)
    assert len(got) == len(items)
    assert {i: type(r) for i, r in enumerate(got) if isinstance(r, Exception)} == failures
    for i in failures:
        assert got[i].index == i and str(got[i]).startswith(f"item {i}: ")


@pytest.mark.parametrize("call", [hlqvr.open_many, hlqvr.seal_many])
def test_batches_hold_their_items_while_another_thread_rewrites_them(call):
    """Another thread swaps every item of the list between two sets, each
    time for new objects, while batches run: each result is that of the
    item's old or new value, never of freed memory."""
    n = 20_000
    texts = [[f"{which} {i} {'é' * (i % 700)}" for i in range(n)] for which in ("old", "new")]
    if call is hlqvr.open_many:
        sealed = [hlqvr.seal_many(t) for t in texts]
        fresh = [lambda i, s=s: s[i].encode() for s in sealed]  # a new bytes object each time

        def text_of(result):
            return result
    else:
        fresh = [lambda i, t=t: (t[i] + "!")[:-1] for t in texts]  # a new str each time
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
                assert text_of(result) in (texts[0][i], texts[1][i]), i
    finally:
        stop.set()
        swapper.join()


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


def test_ctrl_c_interrupts_a_long_batch(capi):
    """A batch of a million envelopes of 1 MiB (each fails at its end, so it
    is all decrypted) takes far longer than the test waits."""
    envelope = raw_seal(capi, b"x" * (1 << 20) + b"\xed\xa0\x80")
    run = subprocess.run([sys.executable, "-c", INTERRUPTED], input=envelope, text=True,
                         capture_output=True, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "interrupted\n", "")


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
           (hlqvr.inspect, 42), (hlqvr.open_many, batch), (hlqvr.seal_many, [text, 42]))
wide = ["bad"] * 1000  # failures whose indexes are, mostly, not cached small ints


def calls():
    for i in range(500):
        if i % 25 == 0:
            hlqvr.open_many(wide, return_exceptions=True)
        assert hlqvr.open(hlqvr.seal(text)) == text
        hlqvr.inspect(envelope)
        hlqvr.seal_many([text, text.encode()])
        hlqvr.open_many(batch, return_exceptions=True)
        hlqvr.seal_many(batch, return_exceptions=True)
        for call, argument in failing:
            try:
                call(argument)
            except (ValueError, TypeError):
                continue
            raise AssertionError(call)


calls()
before = resident_bytes()
for _ in range(20):
    calls()
print(resident_bytes() - before)
"""


def test_calls_do_not_grow_the_process():
    """Every form, failures among them, 10,000 times over, in a process of
    its own (a heap that earlier tests grew would hide a leak): a leak of
    one item's text or envelope (4 KiB and more) per call would pass the
    bound many times."""
    run = subprocess.run([sys.executable, "-c", GROWTH], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) < 2 << 20


def test_batches_run_on_many_threads_at_once():
    envelopes = hlqvr.seal_many([f"line {i}" for i in range(20_000)])
    results = [None] * 8

    def work(i):
        results[i] = hlqvr.open_many(envelopes)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == [f"line {i}" for i in range(20_000)] for r in results)


def test_inspect_reports_every_field():
    report = hlqvr.inspect(hlqvr.seal("hello"))
    assert report["envelope"] and report["fields_inside"] and report["within_limits"]
    assert 4 <= report["filler_count"] <= 7
    assert len(report["iv_text"]) == 16 and len(report["key_text"]) == 16
    assert (report["body_length"], report["decrypt_length"]) == (22, 16)
    assert (report["last_byte"], report["padding"], report["text_length"]) == (11, "cut-fill", 5)
    assert report["text_status"] == 0 and report["open_status"] == 0
    assert hlqvr.inspect("short")["envelope"] is False


# tests/fixtures/tool.txt's first envelope, of "hello".
FIXTURE = "QVR$41hssd41061v82R8l33uz4S5SmzWqdTk51wHRWPNyShQjAs483UVeK505y39"
# tool.txt's fourth envelope, cut inside its body: a whole block, the wrong key.
LONGER = "QVR$61468pS773q7r09vr7oy8zw7afpNVIF2sWXaE_L_ASVQSNRm6I05Nc5qD6BRVd"
NOTHING = dict(envelope=False, filler_count=0, fields_inside=False, iv_text=b"", key_text=b"",
               body_length=0, decrypt_length=0, within_limits=False, last_byte=-1,
               padding="not-reached", text_length=0, text_status=0, open_status=1)
NOT_INSIDE = dict(NOTHING, envelope=True, filler_count=4, open_status=2)
SHORT_BODY = dict(NOT_INSIDE, fields_inside=True, iv_text=b"4zu33l8R28v16014")


@pytest.mark.parametrize("envelope, report", [
    (FIXTURE, dict(SHORT_BODY, key_text=b"jAs483UVeK505y39", body_length=22, decrypt_length=16,
                   within_limits=True, last_byte=11, padding="cut-fill", text_length=5,
                   open_status=0)),
    (FIXTURE[:36], NOTHING),  # too short
    (FIXTURE[:37], NOT_INSIDE),
    (FIXTURE[:45], dict(SHORT_BODY, key_text=b"mzWqdTk51wHRWPNy", body_length=3,
                        decrypt_length=2)),
    (FIXTURE[:63], dict(SHORT_BODY, key_text=b"QjAs483UVeK505y3", body_length=21,
                        decrypt_length=15)),
    (LONGER, dict(SHORT_BODY, filler_count=6, iv_text=b"7wz8yo7rv90r7q37",
                  key_text=b"Rm6I05Nc5qD6BRVd", body_length=22, decrypt_length=16,
                  within_limits=True, last_byte=77, padding="none", text_length=16,
                  text_status=3, open_status=3)),
    (FIXTURE[:10] + "\0" + FIXTURE[11:], NOTHING),
    (FIXTURE + "\0", NOTHING),
    (FIXTURE[:-1].encode() + b"\0", NOTHING),
])
def test_inspect_reports_cut_envelopes_and_nuls(envelope, report):
    assert hlqvr.inspect(envelope) == report


def test_the_package_has_the_librarys_version():
    # Both are the project's: setup.py reads it for the package, CMake passes
    # it to the library.
    assert importlib.metadata.version("hlqvr") == hlqvr.__version__ == hlqvr.library_version


def test_the_shared_library_through_ctypes(capi):
    assert capi.hlqvr_version().decode() == hlqvr.library_version == hlqvr.__version__
    assert hlqvr.open(raw_seal(capi, b"from ctypes")) == "from ctypes"
