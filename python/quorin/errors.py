"""quorin.Error: a library call that failed, with the reason the library gave."""

import enum

from . import _quorin


ErrorCode = enum.IntEnum("ErrorCode", _quorin._error_codes(), module=__name__)
ErrorCode.__doc__ = """The library's failure codes; names and values are the library's own
(its table of code names), so they cannot drift from it.

    NONE           the call failed and recorded no reason
    NOT_OPEN       the session has no open link
    NOT_BOUND      a firmware object was used before bind() or after close()
    BUSY           another command of the session is waiting for its answer
    TIMEOUT        the frame went out and no answer came in time
    FRAME_RULE     the frame was refused before sending
    BAD_ARGUMENT   a value the call or the port cannot take
    LINK           the operating system refused the link
    OUT_OF_MEMORY  memory, an event or the bounded write queue ran out
    CANCELLED      an awaitable call was cancelled (the tracker closed) before it ran
"""


class Error(Exception):
    """A failed call of the library.

    Attributes: call (the Python name of the call), code (an ErrorCode),
    code_name (the library's name of the code) and message (the library's
    one-line reason, naming the port or address where there is one).
    """

    def __init__(self, call, code, code_name, message):
        try:
            code = ErrorCode(code)
        except ValueError:
            pass
        super().__init__(f"{call}: {message} [{code_name}]")
        self.call = call
        self.code = code
        self.code_name = code_name
        self.message = message

    def __reduce__(self):
        return (type(self), (self.call, int(self.code), self.code_name, self.message))
