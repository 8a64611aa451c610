"""Runs the velpack module's tests on the Python that runs this script.

    python3 python/tests/run.py [pytest or unittest arguments]

With pytest where that Python can import it, else with the standard
unittest. The tests import the installed package (pip install
--no-build-isolation ./python), never the source tree. A run that finds no
test fails, so that a broken collection cannot pass unseen.
"""

import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent


def installed_velpack():
    try:
        import velpack
    except ImportError as error:
        sys.exit(f"velpack is not installed for {sys.executable} ({error}); "
                 "install it with: pip install --no-build-isolation ./python")
    print(f"testing velpack {velpack.__version__} from {Path(velpack.__file__).parent} "
          f"on Python {sys.version.split()[0]} ({sys.executable})")


def with_pytest(pytest, args):
    status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", str(HERE)] + args)
    if status == pytest.ExitCode.NO_TESTS_COLLECTED:
        print("FAILED: pytest collected no tests")
        return 1
    return int(status)


def with_unittest(args):
    print("pytest is not importable by this Python: running the tests with unittest")
    suite = unittest.defaultTestLoader.discover(str(HERE), pattern="test_*.py",
                                                top_level_dir=str(HERE))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun == 0:
        print("FAILED: unittest found no tests")
        return 1
    return 0 if result.wasSuccessful() else 1


def main(args):
    sys.path[:] = [p for p in sys.path if Path(p or ".").resolve() != HERE.parent]
    installed_velpack()
    try:
        import pytest
    except ImportError:
        return with_unittest(args)
    return with_pytest(pytest, args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
