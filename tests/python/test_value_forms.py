"""The core's value type against the host's own repr(), str() and dict keys."""
import math
import random
import struct

import pytest

from ostrel import _value


def _random_doubles(n, seed=7):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        # random bit patterns cover every magnitude, subnormals included
        bits = rng.getrandbits(64)
        d = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(d):
            out.append(d)
    for e in range(-323, 309):
        out.append(float(f"1e{e}"))
        out.append(rng.random() * float(f"1e{e}"))
    return out


SPECIAL = [0.0, -0.0, 1e16, 1e-05, 1e15, 0.0001, 1e-4 * 0.999, 123.0, 2.0**63, 2.0**53 + 2,
           float("inf"), float("-inf"), float("nan"), 0.1, 1 / 3]

INTS = [0, 1, -1, 2**63 - 1, -(2**63), 2**62 + 12345, 10**18]

TEXTS = ["", "plain", "it's", 'say "hi"', "both ' and \"", "back\\slash", "tab\tnew\nline\rcr",
         "\x00\x01\x1f\x7f", "caf\u00e9", "\u00a0nbsp", "\u2028sep", "\U0001F600", "\ud7ff",
         "\u0085next", "\u200bzw", "\u00ad", "Z\u0301", "\U000E0001tag", "\xff\x80"]


def test_double_repr_matches_host():
    doubles = _random_doubles(20000) + SPECIAL
    doubles += [-d for d in doubles]
    wrong = [(d, _value.repr(d)) for d in doubles if _value.repr(d) != repr(d) or _value.str(d) != str(d)]
    assert wrong == []


@pytest.mark.parametrize("text", TEXTS)
def test_text_repr_matches_host(text):
    assert _value.repr(text) == repr(text)
    assert _value.str(text) == text


def test_random_texts_match_host():
    rng = random.Random(11)
    alphabet = "ab'\"\\\t\n\r\x00\x1b\x7f \u00e9\u00a0\u2028\u0300\uffff\U0001F600\U0010FFFF"
    for _ in range(2000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
        assert _value.repr(text) == repr(text)


@pytest.mark.parametrize(
    "value",
    INTS + [True, False, None, (1,), ("a",), (), ((1, 2), ("x", (3.5,))), [], [1, [2, ["it's"]]],
            {}, {"a": 1, 2: (3,), (1, "b"): [None, True]}, {"nested": {"k": [1.5, -0.0]}}],
)
def test_container_and_scalar_forms_match_host(value):
    assert _value.repr(value) == repr(value)
    assert _value.str(value) == str(value)
    assert _value.roundtrip(value) == value


def test_script_literal_reads_back_non_finite():
    for v in [float("inf"), -float("inf"), [1.0, float("nan")], {"x": (float("inf"),)}]:
        text = _value.literal(v)
        back = eval(text, {"__builtins__": {"float": float}})
        assert repr(back) == repr(v)


def test_numeric_keys_are_one_key():
    built = _value.build_map([(1, "int"), (1.0, "double"), (True, "bool"), ("1", "text")])
    host = {}
    for k, v in [(1, "int"), (1.0, "double"), (True, "bool"), ("1", "text")]:
        host[k] = v
    assert repr(built) == repr(host)
    assert _value.roundtrip({1: "a", 1.0: "b"}) == {1: "b"}


@pytest.mark.parametrize(
    "value,expected",
    [(None, False), (0, False), (0.0, False), ("", False), ([], False), ((), False), ({}, False),
     (float("nan"), True), ("0", True), ([0], True), (-1, True)],
)
def test_truth(value, expected):
    assert _value.truthy(value) is expected


@pytest.mark.parametrize("value", [3, -2.7, 2.9, True, " 42 ", "-7", "1_000", "4.5", "x", None, [1],
                                   float("nan"), float("inf")])
def test_integer_conversion_matches_host(value):
    try:
        expected = int(value)
    except (TypeError, ValueError, OverflowError) as e:
        with pytest.raises(type(e)):
            _value.to_int(value)
    else:
        assert _value.to_int(value) == expected


def test_equality_and_ordering():
    assert _value.equal(1, 1.0) and _value.equal((1, 2), (1.0, 2)) and not _value.equal((1,), [1])
    assert _value.equal({"a": 1, "b": 2}, {"b": 2, "a": 1.0})
    assert _value.compare((1, "b"), (1, "c")) < 0
    with pytest.raises(TypeError, match="'<' not supported between instances of 'str' and 'int'"):
        _value.compare("a", 1)


def test_unsupported_types_are_refused():
    with pytest.raises(TypeError, match="set"):
        _value.repr({1, 2})


def test_every_code_point_is_written_as_the_host_writes_it():
    # the printable-character table of the core against this Python, code
    # point by code point (surrogates cannot cross into UTF-8 text)
    wrong = []
    for start in range(0, 0x110000, 1024):
        chars = "".join(chr(c) for c in range(start, start + 1024) if not 0xD800 <= c <= 0xDFFF)
        if _value.repr(chars) != repr(chars):
            wrong += [hex(ord(ch)) for ch in chars if _value.repr(ch) != repr(ch)]
    assert wrong == []
