"""Seal texts into libhlqvr envelopes and open them.

An envelope obscures a text; it does not protect it. Its key travels inside
it, and it carries no integrity check.

    >>> import hlqvr
    >>> hlqvr.open(hlqvr.seal("héllo 😀"))
    'héllo 😀'

seal, open and inspect work one item at a time; seal_many, open_many and
open_lines take any iterable and do the library's work with the GIL released,
so threads run them side by side. open_lines opens the lines of a file as the
hlqvr tool does, each without its line end ("\\n" or "\\r\\n"):

    with open("envelopes.txt", "rb") as f:
        texts = hlqvr.open_lines(f)

raw=True seals and opens the enveloped bytes as they stand, in the form a
Java VM hands over (modified UTF-8), as the C API's HLQVR_RAW does: a text
with a lone surrogate, which a Java app can seal, opens that way. inspect
gives the fields of the hlqvr tool's inspect --json.

A failure raises the exception of its C API status: a subclass of
hlqvr.Error and of ValueError (MemoryError for memory), with the status in
its status attribute and the status's stable name (such as
"not-an-envelope") in its name attribute; a batch item's exception also has
the item's index (from 0) in its index attribute, and open_lines's its line
number (from 1, as the hlqvr tool counts lines) in its line attribute. A
batch is an iterable of items: a single str or bytes raises TypeError.
hlqvr.dask opens files across a Dask cluster.
"""

from ._hlqvr import (
    MAX_TEXT_BYTES,
    EmptyTextError,
    Error,
    InvalidArgumentError,
    LoneSurrogateError,
    NotAnEnvelopeError,
    OutOfMemoryError,
    OutsideLimitsError,
    TextNotWellFormedError,
    inspect,
    library_version,
    open,
    open_lines,
    open_many,
    seal,
    seal_many,
    status_name,
    status_text,
)

# The package's version is the project's, as is the C library's inside it.
__version__ = library_version

__all__ = [
    "MAX_TEXT_BYTES",
    "EmptyTextError",
    "Error",
    "InvalidArgumentError",
    "LoneSurrogateError",
    "NotAnEnvelopeError",
    "OutOfMemoryError",
    "OutsideLimitsError",
    "TextNotWellFormedError",
    "inspect",
    "library_version",
    "open",
    "open_lines",
    "open_many",
    "seal",
    "seal_many",
    "status_name",
    "status_text",
]
