"""vexlor.Error and the numbers it carries."""

import enum

from . import _vexlor

ErrorCode = enum.IntEnum("ErrorCode", _vexlor._error_codes)
ErrorCode.__doc__ = "The codes of the library's errors (the transfer results among them)."
ErrorCategory = enum.IntEnum("ErrorCategory", _vexlor._error_categories)
ErrorCategory.__doc__ = "The categories of the library's errors."


def _named(kind, number):
    try:
        return kind(number)
    except ValueError:
        return number


class Error(Exception):
    """A failure of the library: its code, its category and its message.

    Raised for every error of the C++ library, and for a failed transfer result when
    the transfer was asked with strict=True.
    """

    def __init__(self, code, category, message):
        super().__init__(code, category, message)
        self.code = _named(ErrorCode, code)
        self.category = _named(ErrorCategory, category)
        self.message = message

    def __str__(self):
        category = getattr(self.category, "name", self.category)
        return f"{int(self.code)} {category}: {self.message}"


# Shown as the package's own names in tracebacks and help().
for _shown in (Error, ErrorCode, ErrorCategory):
    _shown.__module__ = "vexlor"
del _shown
