"""Names the test classes of Python test modules, one "module.Class" a line.

A class counts when it is defined in the module itself and has test methods
(its own or inherited); helper bases without tests are left out. A module
that does not import fails this listing, and with it the ctest run.
"""
import importlib
import inspect
import sys
import unittest


def cases(module_name):
    module = importlib.import_module(module_name)
    loader = unittest.TestLoader()
    for name, cls in inspect.getmembers(module, inspect.isclass):
        if (issubclass(cls, unittest.TestCase) and cls.__module__ == module_name
                and loader.getTestCaseNames(cls)):
            yield "%s.%s" % (module_name, name)


if __name__ == "__main__":
    sys.path.insert(0, ".")
    for m in sys.argv[1:]:
        for case in cases(m):
            print(case)
