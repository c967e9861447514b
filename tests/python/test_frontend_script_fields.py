"""Execute blocks reading the fields of tuples (sets held in a tuple, tuples
in a tuple) wherever the tuple comes from, and members of sets of tuples
looked up by their key ('find', 'get')."""
import math

import pytest

from ostrel.ostrel_core import OPLCompiler, OPLError, _parse

from model_files import script_optimal, solve_optimal

SOLVE = "\ndvar float+ x;\nminimize x;\nsubject to { x >= total; }\n"


def test_the_size_of_a_set_held_in_a_tuple_reaches_the_constraints(tmp_path):
    model = "tuple J { {int} on; }\nJ t = <{3, 5}>;\nint total;\nexecute { total = t.on.size; }" + SOLVE
    assert solve_optimal(tmp_path, model) == 2
    assert script_optimal(model) == 2


FIELDS = """tuple P { int a; string b; }
tuple J { {int} on; string nm; P p; {string} tags; }
tuple K { key int id; {string} tags; }
J t = <{3, 5}, "a", <1, "z">, {"x", "y"}>;
{J} Js = {<{1, 2, 4}, "b", <2, "y">, {}>, <{7}, "c", <3, "w">, {"q"}>};
J arr[1..2] = [<{8, 9}, "d", <4, "v">, {"p"}>, <{}, "e", <5, "u">, {}>];
{K} Ks = {<1, {"x", "y"}>, <2, {}>};
float total;
"""

# (block body, the value it gives total)
ACCESSORS = [
    ("total = t.on.size;", 2),
    ("total = t.on.contains(3) + 10 * t.on.contains(4);", 1),
    ("for (var k in t.on) total += k;", 8),
    ("total = Opl.card(t.on) + 10 * Opl.first(t.on) + 100 * Opl.last(t.on) + 1000 * Opl.ord(t.on, 5);", 1532),
    ("total = t.on.first() + t.on.item(1);", 8),
    ("var s = t.on; total = s.size + (s.find(5) == 5 ? 10 : 0);", 12),
    ("for (var j in Js) total += j.on.size;", 4),
    ("for (var j in Js) for (var g in j.tags) total += g.length; total += 10 * t.tags.contains('y');", 11),
    ("total = Js.first().on.last() + Js.item(1).on.first();", 11),
    ("total = arr[1].on.size + arr[2].on.size + arr[1].on.last();", 11),
    ("for (var i in arr) total += arr[i].on.size;", 2),
    ("total = thisOplModel.t.on.size + thisOplModel.arr[1].on.first();", 10),
    ("total = Ks.get(1).tags.size + 10 * Ks.find(1).tags.contains('y') + 100 * Ks.find(2).tags.size;", 12),
    ("total = t.p.a + t.p.b.length + arr[2].p.a;", 7),  # a tuple in a tuple
    ("var s = '' + t + Js.item(1).on; total = s.length;", len("<{3 5} a <1 z> {x y}>{7}")),
]


@pytest.mark.parametrize("body,value", ACCESSORS)
def test_the_fields_of_tuples_read_in_a_block(tmp_path, body, value):
    model = FIELDS + "execute { " + body + " }" + SOLVE
    _, data = _parse(model, None)
    assert data["total"] == value
    assert math.isclose(solve_optimal(tmp_path, model), value)


KEYED = """tuple bus { key int seats; float cost; }
{bus} buses = {<40, 500>, <30, 400>};
tuple route { key string o; key string d; float km; }
{route} routes = {<"a", "b", 3>, <"b", "c", 4>};
tuple pt { int x; int y; }
{pt} pts = {<1, 2>, <3, 4>};
{int} S = {3, 5};
{string} N = {"a", "bc"};
float total;
"""

# (block body, the value it gives total)
FOUND = [
    ("total = buses.find(40).cost;", 500),
    ("total = routes.find('b', 'c').km + routes.find('a', 'b').km;", 7),
    ("total = (buses.find(50) == null) + 10 * (routes.find('c', 'b') == null);", 11),
    ("var b = buses.find(30); total = b.cost + b.seats;", 430),
    # a member given whole is found as in any set
    ("total = buses.find(buses.first()).cost + routes.find(routes.item(1)).km;", 504),
    # without key fields: the member itself (undefined when it is not there)
    ("total = pts.find(pts.item(1)).y + 10 * (pts.find(pts.first()) == pts.first());", 14),
    ("total = S.find(5) + (S.find(4) == null ? 100 : 0) + N.find('bc').length;", 107),
]


@pytest.mark.parametrize("body,value", FOUND)
def test_find_looks_members_of_a_keyed_tuple_set_up_by_their_key(tmp_path, body, value):
    model = KEYED + "execute { " + body + " }" + SOLVE
    _, data = _parse(model, None)
    assert data["total"] == value
    assert math.isclose(solve_optimal(tmp_path, model), value)


# (model head, block body, the first line of the error), the block on line 10
REFUSED = [
    (KEYED, "total = routes.find('a');",
     "<model>:10:19: error: in the execute block: 'find' on the set 'routes' takes 2 argument(s) (its key), not 1"),
    (KEYED, "total = buses.find(50).cost;", "<model>:10:19: error: in the execute block: null has no field 'cost'"),
    (FIELDS, "t.on.add(1);",
     "<model>:10:11: error: in the execute block: 'add' changes the set {3 5}, which is no set the model declares "
     "by name"),
    (FIELDS, "total = t.on.nm();", "<model>:10:19: error: in the execute block: the function 'nm' of the set {3 5} is "
     "not supported"),
    (FIELDS, "total = Opl.card(t.p);", "<model>:10:19: error: in the execute block: 'card' needs a set, not the tuple "
     "<1 z>"),
]


@pytest.mark.parametrize("head,body,error", REFUSED)
def test_what_a_block_cannot_do_with_fields_and_keys_is_refused_where_it_stands(head, body, error):
    lines = head.count("\n")
    model = head + "\n" * (9 - lines) + "execute { " + body + " }" + SOLVE
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == error


def test_an_array_of_tuples_from_the_data_over_ranges_written_inline_is_read_by_a_block(tmp_path):
    # its ranges have no name: the block finds them in the declaration
    model = ("tuple J { int a; {int} on; }\nJ arr[1..2][0..1] = ...;\nfloat total;\n"
             "execute { for (var i in arr) for (var j in arr[i]) total += i * arr[i][j].a + arr[i][j].on.size; }"
             + SOLVE)
    data = "arr = [[<1, {}>, <5, {1}>], [<2, {3, 4}>, <3, {}>]];"
    _, values = _parse(model, data)
    assert values["total"] == 19
    assert solve_optimal(tmp_path, model, data) == 19
    assert script_optimal(model, data) == 19


# Values made from tuples that hold sets: the sets they hold stay sets.
MADE = [
    # a set and an array of tuples computed from a set of them
    ("{J} S2 = {j | j in Js : j.id >= 1};\nJ a[Js] = [j : j | j in Js];\nfloat total;\n"
     "execute { total = S2.find(1).on.size + a[Js.find(1)].on.size; }", 4),
    # a set an execute block fills with members of another
    ("{J} S2;\nfloat total;\nexecute { for (var j in Js) S2.add(j); total = S2.find(1).on.last(); }", 3),
]


@pytest.mark.parametrize("head,value", MADE)
def test_tuples_holding_sets_keep_them_in_the_values_made_from_them(tmp_path, head, value):
    model = ("tuple J { key int id; {int} on; }\n{J} Js = {<1, {2, 3}>, <2, {}>};\n" + head +
             "\ndvar float+ x;\nminimize x;\nsubject to { x >= total + sum(j in S2) card(j.on); }\n")
    assert math.isclose(solve_optimal(tmp_path, model), value + 2)
    assert math.isclose(script_optimal(model), value + 2)
