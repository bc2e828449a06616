"""Python module definition"""

import sys
from typing import List

if sys.version_info >= (3, 13):
    from types import CapsuleType
else:
    from typing_extensions import CapsuleType

__all__: List[str]

def get_filelist_handler_capsule() -> CapsuleType:
    """Get the type handler capsule for registration with vespatil."""

class InternalFault(BaseException):
    """A fault of the library itself; raised by ``_batch`` too."""
