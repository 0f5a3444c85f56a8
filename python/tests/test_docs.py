"""Every public name of the package says what it does."""

import inspect
import os
import pydoc
import re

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


# What a signature or docstring must never show: a C++ name the binding did
# not turn into a Python one (a class registered too late, a raw C++ type).
CXX_NAME = re.compile(r"qpy::|std::|QUORIN::|pybind11::|\(anonymous namespace\)")
SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")


def _ours(obj):
    return (getattr(obj, "__module__", None) or "").startswith("quorin")


def _callables():
    """(qualified name, object) of every public and special callable and
    property of the package: module functions, classes and their members."""
    seen = set()
    for mod in MODULES:
        for name, obj in vars(mod).items():
            if inspect.ismodule(obj) or not (inspect.isclass(obj) or callable(obj)) or not _ours(obj):
                continue
            if id(obj) in seen:
                continue
            seen.add(id(obj))
            yield f"{mod.__name__}.{name}", obj
            if inspect.isclass(obj):
                for member, value in vars(obj).items():
                    if isinstance(value, property):
                        yield f"{mod.__name__}.{name}.{member}", value.fget
                    elif callable(value) or inspect.isroutine(value):
                        yield f"{mod.__name__}.{name}.{member}", value


def test_no_cxx_type_in_a_signature_or_docstring():
    leaks = []
    for qualified, obj in _callables():
        doc = getattr(obj, "__doc__", None) or ""
        leaks += [f"{qualified}: ...{doc[max(0, m.start() - 60):m.end()]}" for m in CXX_NAME.finditer(doc)]
    # help() as a user reads it, the inherited and generated parts included.
    for cls in (quorin.Tracker, quorin.Simulator, quorin._quorin.Batches):
        text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
        leaks += [f"help({cls.__name__}): {line.strip()}" for line in text.splitlines()
                  if CXX_NAME.search(line)]
    assert leaks == []
    # The walk saw the whole tracker, not an empty list.
    assert sum(1 for q, _ in _callables() if q.startswith("quorin._quorin.Tracker.")) > 100


def _cxx_enum(header, enum):
    """{enumerator: value} of `enum` as the library's header defines it."""
    with open(os.path.join(SOURCE, "include", "quorin", header), encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"enum\s+" + enum + r"\s*:[^{]*\{(.*?)\};", text, re.S).group(1)
    return {n: int(v) for n, v in re.findall(r"^\s*(\w+)\s*=\s*(-?\d+)\s*,", body, re.M)}


def test_error_codes_and_modes_are_the_librarys_own():
    codes = _cxx_enum("error.h", "ERRORCODE")
    assert len(codes) >= 10
    assert {f"ERR_{c.name}": int(c) for c in quorin.ErrorCode} == codes
    for c in quorin.ErrorCode:
        assert quorin.error_code_name(int(c)) == c.name
    modes = _cxx_enum("types.h", "TRACKEROPMODE")
    assert len(modes) >= 8
    rows = quorin._quorin._modes()
    assert {cxx: value for _name, cxx, value in rows} == modes
    assert {m.name: int(m) for m in quorin.Mode} == {name: value for name, _cxx, value in rows}


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(quorin VERSION ([0-9.]+)", f.read()).group(1)
    assert quorin.__version__ == version


def test_tracker_docstrings_say_more_than_the_name():
    # "clock: The tracker's clock." says nothing the name does not: each
    # method and property says what it does (and with it what comes back).
    filler = {"the", "a", "an", "of", "s", "tracker", "tracker's", "its", "is"}
    thin = []
    for name, member in vars(quorin.Tracker).items():
        if name.startswith("_"):
            continue
        doc = member.__doc__ if isinstance(member, property) else _text(member)
        words = re.findall(r"[a-z0-9']+", (doc or "").lower())
        meaning = set(words) - filler - set(name.lower().split("_"))
        if len(words) < 10 or len(meaning) < 5:
            thin.append(f"{name}: {doc}")
    assert thin == []


def test_units_are_said_where_values_have_them():
    # The calls whose values carry a unit name it (or say that the tracker's
    # unit is passed through unchanged).
    cases = {
        "set_environment": ("celsius", "mmhg", "percent"),
        "environment": ("celsius", "mmhg", "percent"),
        "manual_environment": ("celsius", "mmhg"),
        "distance": ("mm",),
        "position": ("degrees",),
        "servo_move_to": ("passed through", "degrees"),
        "set_init_track_distance": ("passed through", "mm"),
        "clock": ("passed through",),
        "ping": ("1000 ms",),
        "detect_accessory": ("seconds",),
        "start_data_log": ("milliseconds",),
    }
    missing = []
    for name, words in cases.items():
        member = getattr(quorin.Tracker, name)
        doc = (member.__doc__ or "").lower()
        missing += [f"{name}: {w}" for w in words if w not in doc]
    assert missing == []
