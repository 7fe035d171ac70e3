"""Build backend of the korcomm package: setuptools as Debian installs it.

pip builds a package in an environment of its own that sees none of the system's packages and
fetches its build requirements from an index. A rack without network access has Debian's
python3-setuptools and python3-wheel instead: this backend takes those from the system's
site-packages and asks for nothing, so `pip install ./python` works offline.
"""

import site
import sys

try:
    import setuptools  # noqa: F401
except ImportError:
    for _path in site.getsitepackages([sys.base_prefix]):
        if _path not in sys.path:
            sys.path.append(_path)

from setuptools.build_meta import *  # noqa: E402,F401,F403
from setuptools.build_meta import __all__  # noqa: E402,F401


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []
