"""Types of the hlqvr extension (libhlqvr's C API), which the package re-exports."""

from collections.abc import Iterable
from typing import Literal, TypedDict, overload

MAX_TEXT_BYTES: int
library_version: str

class Error(Exception):
    """A failure of the C API: status is its hlqvr_status, name the status's
    stable name (such as "not-an-envelope"); a batch item's also has index
    (from 0), and an open_lines line's its line number (from 1) in line."""

    status: int
    name: str
    index: int
    line: int

class NotAnEnvelopeError(Error, ValueError): ...
class OutsideLimitsError(Error, ValueError): ...
class TextNotWellFormedError(Error, ValueError): ...
class LoneSurrogateError(Error, ValueError): ...
class EmptyTextError(Error, ValueError): ...
class InvalidArgumentError(Error, ValueError): ...
class OutOfMemoryError(Error, MemoryError): ...

Padding = Literal["not-reached", "cut-fill", "cut-block", "kept-block", "none"]
StatusName = Literal["ok", "not-an-envelope", "outside-limits", "text-not-well-formed",
                     "lone-surrogate", "empty-text", "out-of-memory", "invalid-argument"]

class Inspection(TypedDict):
    """What inspect gives: the keys and values of `hlqvr inspect --json` but
    its "ok". iv_text and key_text are printable ASCII, other bytes as \\xHH."""

    envelope: bool
    filler_count: int
    fields_inside: bool
    iv_text: str
    key_text: str
    body_length: int
    decrypt_length: int
    within_limits: bool
    last_byte: int
    padding: Padding
    text_length: int
    text: StatusName
    opens: StatusName

# A batch's result with return_exceptions=True: each failing item's exception
# (TypeError for an item of the wrong type) in its place.
Failure = Error | TypeError

def seal(text: str | bytes, *, raw: bool = False) -> str:
    """The envelope of a non-empty text (str, or bytes of UTF-8). With
    raw=True, text is bytes sealed as they stand (the VM's form)."""

@overload
def open(envelope: str | bytes, *, raw: Literal[False] = False) -> str: ...
@overload
def open(envelope: str | bytes, *, raw: Literal[True]) -> bytes: ...
@overload
def open(envelope: str | bytes, *, raw: bool) -> str | bytes: ...
def inspect(envelope: str | bytes) -> Inspection: ...
@overload
def seal_many(texts: Iterable[str | bytes], *, raw: bool = False,
              return_exceptions: Literal[False] = False) -> list[str]: ...
@overload
def seal_many(texts: Iterable[str | bytes], *, raw: bool = False,
              return_exceptions: bool) -> list[str | Failure]: ...
@overload
def open_many(envelopes: Iterable[str | bytes], *, raw: Literal[False] = False,
              return_exceptions: Literal[False] = False) -> list[str]: ...
@overload
def open_many(envelopes: Iterable[str | bytes], *, raw: Literal[True],
              return_exceptions: Literal[False] = False) -> list[bytes]: ...
@overload
def open_many(envelopes: Iterable[str | bytes], *, raw: bool = False,
              return_exceptions: bool) -> list[str | bytes | Failure]: ...
@overload
def open_lines(lines: Iterable[str | bytes], *, raw: Literal[False] = False,
               return_exceptions: Literal[False] = False) -> list[str]: ...
@overload
def open_lines(lines: Iterable[str | bytes], *, raw: Literal[True],
               return_exceptions: Literal[False] = False) -> list[bytes]: ...
@overload
def open_lines(lines: Iterable[str | bytes], *, raw: bool = False,
               return_exceptions: bool) -> list[str | bytes | Failure]: ...

@overload
def open_line_block(block: bytes, *, raw: Literal[False] = False,
                    return_exceptions: Literal[False] = False) -> list[str]: ...
@overload
def open_line_block(block: bytes, *, raw: Literal[True],
                    return_exceptions: Literal[False] = False) -> list[bytes]: ...
@overload
def open_line_block(block: bytes, *, raw: bool = False,
                    return_exceptions: bool) -> list[str | bytes | Failure]: ...

def status_text(status: int, /) -> str: ...
def status_name(status: int, /) -> str: ...
def tool_plain_line(text: str, /) -> tuple[bytes, None] | tuple[None, str]: ...
def tool_open_message(status: int, /) -> str: ...
def tool_error_line(source: str | None, line: int, message: str, /) -> bytes: ...
