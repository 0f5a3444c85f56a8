"""Every public name of the package says what it does."""

import inspect

import quorin
import quorin._quorin
import quorin.aio
import quorin.demo
import quorin.errors
import quorin.plot
import quorin.types

MODULES = (quorin._quorin, quorin.aio, quorin.plot, quorin.demo, quorin.errors, quorin.types)
SPECIAL = ("__enter__", "__exit__", "__iter__", "__next__")


def _text(obj):
    """The docstring without the signature lines pybind11 puts first."""
    name = getattr(obj, "__name__", "")
    lines = (getattr(obj, "__doc__", None) or "").strip().splitlines()
    return " ".join(l for l in lines if l.strip() and not l.startswith(name + "(")).strip()


def _public(mod):
    for name, obj in vars(mod).items():
        if name.startswith("_") or inspect.ismodule(obj):
            continue
        if getattr(obj, "__module__", None) not in (mod.__name__, "quorin._quorin"):
            continue  # imported from elsewhere (numpy, argparse, ...)
        if inspect.isclass(obj) or callable(obj):
            yield f"{mod.__name__}.{name}", obj


def test_every_public_name_and_member_has_a_docstring():
    undocumented = []
    for mod in MODULES:
        for qualified, obj in _public(mod):
            if not _text(obj):
                undocumented.append(qualified)
            if not inspect.isclass(obj):
                continue
            for name, member in vars(obj).items():
                if name.startswith("_") and name not in SPECIAL:
                    continue  # __init__ is documented by the class, NamedTuple internals
                if isinstance(member, property) or callable(member):
                    if not _text(member):
                        undocumented.append(f"{qualified}.{name}")
    assert undocumented == []
    # The names quorin exports are among them.
    assert {"Tracker", "Simulator", "Faults", "Error"} <= set(quorin.__all__)
