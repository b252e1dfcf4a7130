"""What the tests need from the build: set by the project's test command."""

import os
import pathlib

import pytest


def _path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (the project's test command sets it)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def tool():
    """The hlqvr command-line tool."""
    return _path("HLQVR_TOOL")


@pytest.fixture(scope="session")
def c_library():
    """The shared C library, libhlqvr_c.so."""
    return _path("HLQVR_C_LIBRARY")

