"""The Python package against the C API's contract, the fixtures sealed by a
JVM and a device, and the shared C library through ctypes."""

import ctypes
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


@pytest.mark.parametrize("call, argument, error, status", [
    (hlqvr.open, "not an envelope at all, though long enough", hlqvr.NotAnEnvelopeError, 1),
    (hlqvr.open, "", hlqvr.NotAnEnvelopeError, 1),
    (hlqvr.open, "QVR$z1" + "A" * 60, hlqvr.OutsideLimitsError, 2),
    (hlqvr.seal, "", hlqvr.EmptyTextError, 5),
    (hlqvr.seal, "lone \ud800", hlqvr.TextNotWellFormedError, 3),
])
def test_failures_raise_their_status(call, argument, error, status):
    with pytest.raises(error) as caught:
        call(argument)
    assert isinstance(caught.value, ValueError)
    assert isinstance(caught.value, hlqvr.Error)
    assert caught.value.status == status
    assert str(caught.value) == hlqvr.status_text(status)


def test_a_lone_surrogate_has_the_c_apis_status(capi):
    envelope = raw_seal(capi, b"lone \xed\xa0\x80")
    with pytest.raises(hlqvr.LoneSurrogateError) as caught:
        hlqvr.open(envelope)
    assert caught.value.status == 4
    assert hlqvr.inspect(envelope)["open_status"] == 4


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


def test_the_shared_library_through_ctypes(capi):
    assert capi.hlqvr_version().decode() == hlqvr.library_version == hlqvr.__version__
    assert hlqvr.open(raw_seal(capi, b"from ctypes")) == "from ctypes"
