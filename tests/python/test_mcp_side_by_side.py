"""Calls side by side in the model tools server, over the SDK's stdio client:
a solve starts when its call arrives whatever else runs, calls that need no
solver never wait for one, each solve stops on its own cancel, and cancels
that land as calls finish leave the server serving."""
import asyncio
import random
import time

from mcp.shared.exceptions import McpError

from mcp_clients import run, session
from test_stop import LARGE_PAD, STOP_WITHIN, cancel, children, cpu_seconds, gone, market_split, server_pid, wait_until

SMALL_LP = "dvar float+ x;\ndvar float+ y;\nmaximize x + 2*y;\nsubject to { x + y <= 4; x + 3*y <= 6; }\n"


def descendants(pid):
    out = []
    for child in children(pid):
        out += [child, *descendants(child)]
    return out


def tree_cpu(pids):
    out = 0.0
    for p in pids:
        try:
            out += cpu_seconds(p)
        except OSError:
            pass
    return out


async def tree_cpu_grows(pid, seconds):
    """CPU seconds the server and every process under it spend meanwhile."""
    before = tree_cpu([pid, *descendants(pid)])
    await asyncio.sleep(seconds)
    return tree_cpu([pid, *descendants(pid)]) - before


async def timed(call):
    started = time.monotonic()
    result = await asyncio.wait_for(call, 120)
    return result, time.monotonic() - started


def test_solves_start_when_their_calls_arrive_and_each_stops_on_its_own_cancel(tmp_path):
    long_model, long_data = market_split()  # minutes of branch and bound
    # over 100,000 nonzeros, solved at once
    large_model, large_data = market_split(m=1, n=3, pad=LARGE_PAD)

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"], env={"TMPDIR": str(tmp_path)}) as s:
            pid = server_pid("ostrel.ostrel_mcp")
            alone, alone_took = await timed(s.call_tool("solve_strings_tool", {"model_text": SMALL_LP}))
            first_id = s._request_id
            first = asyncio.create_task(s.call_tool("solve_strings_tool", {"model_text": long_model,
                                                                           "data_text": long_data}))
            await asyncio.sleep(2.0)
            answers = {
                "lp": await timed(s.call_tool("solve_strings_tool", {"model_text": SMALL_LP})),
                "export": await timed(s.call_tool("export_py_strings_tool", {"model_text": long_model,
                                                                              "data_text": long_data})),
                "syntax": await timed(s.call_tool("solve_strings_tool", {"model_text": "dvar float x;\nminimize"})),
                "large": await timed(s.call_tool("solve_strings_tool", {"model_text": large_model,
                                                                        "data_text": large_data})),
            }
            second_id = s._request_id
            second = asyncio.create_task(s.call_tool("solve_strings_tool", {"model_text": long_model,
                                                                            "data_text": long_data}))
            # both solve side by side, each in a solver process of its own
            start = {p: tree_cpu([p]) for p in descendants(pid)}
            for _ in range(3000):
                grown = sorted((tree_cpu([p]) - start.get(p, 0.0) for p in descendants(pid)), reverse=True)
                busy = (grown + [0.0, 0.0])[:2]
                if min(busy) > 0.5:
                    break
                await asyncio.sleep(0.02)
            both_running = not first.done() and not second.done()
            await cancel(s, first_id)
            await cancel(s, second_id)
            # both stop within a second; a machine ten times busier within STOP_WITHIN
            deadline = time.monotonic() + STOP_WITHIN
            idle = await tree_cpu_grows(pid, 1.0)
            while idle >= 0.3 and time.monotonic() < deadline:
                idle = await tree_cpu_grows(pid, 1.0)
            await asyncio.wait_for(s.send_ping(), 60)
            again = await asyncio.wait_for(s.call_tool("solve_strings_tool", {"model_text": SMALL_LP}), 60)
            # two more, left running as the client goes away
            calls = [first, second] + [asyncio.create_task(s.call_tool("solve_strings_tool", {
                "model_text": long_model, "data_text": long_data})) for _ in range(2)]
            await asyncio.sleep(2.0)
            under = descendants(pid)  # their solver processes
            for call in calls:
                call.cancel()
        return alone, alone_took, answers, both_running, busy, idle, again, under

    alone, alone_took, answers, both_running, busy, idle, again, under = run(go())
    assert under and wait_until(lambda: all(gone(p) for p in under), STOP_WITHIN), under
    assert alone.structuredContent["objective_value"] == 5
    lp, lp_took = answers["lp"]
    # answered while the long MILP ran (it needs minutes): in about its own time
    # (the first solve beside another starts a second solver process)
    assert not lp.isError and lp.structuredContent["objective_value"] == 5
    # (the long MILP needs many minutes: a call that waited for it would not be
    # answered within this, even on a machine ten times busier)
    assert lp_took < alone_took + 60, (lp_took, alone_took)
    assert not answers["export"][0].isError and "linprog" in answers["export"][0].content[0].text
    assert answers["syntax"][0].isError and "model.mod:2:" in answers["syntax"][0].content[0].text
    large = answers["large"][0]
    assert not large.isError and large.structuredContent["status"] == "OPTIMAL", large
    assert both_running and min(busy) > 0.5, busy
    assert idle < 0.3, idle  # both stopped by their cancels
    assert again.structuredContent["objective_value"] == 5
    assert list(tmp_path.glob("tmp*")) == []


def test_cancels_that_race_with_the_answers_leave_the_server_serving():
    # Ten clients' worth of tiny calls, each cancelled 0-20 ms after it is
    # sent: many cancels land as their calls finish. A call answered before
    # its cancel has its result; one that was not gets no answer at all (the
    # client gives up waiting for it); the server goes on serving.
    calls = [("solve_strings_tool", {"model_text": SMALL_LP}), ("read_ostrel_grammar_tool", {}),
             ("export_py_strings_tool", {"model_text": SMALL_LP})]

    async def go():
        outcomes, sent = [], []
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            async def client(seed):
                rng = random.Random(seed)
                for k in range(40):
                    name, args = calls[(k + seed) % len(calls)]
                    request_id = s._request_id
                    sent.append(asyncio.create_task(s.call_tool(name, args)))
                    await asyncio.sleep(0)  # the request is on its way
                    await asyncio.sleep(rng.uniform(0, 0.02))
                    await cancel(s, request_id)

            await asyncio.gather(*(client(seed) for seed in range(10)))
            await asyncio.wait_for(s.send_ping(), 60)
            last = await asyncio.wait_for(s.call_tool("solve_strings_tool", {"model_text": SMALL_LP}), 60)
            # Every answer has come by now. The client's own tasks of the
            # calls that got none are given up only now: the SDK's client
            # breaks its session when an answer arrives for a task being
            # cancelled, a race of the client's, not of the server's.
            for call in sent:
                if not call.done():
                    call.cancel()
                    continue
                try:
                    outcomes.append("error" if call.result().isError else "answered")
                except McpError as e:
                    outcomes.append(e.error.message)
            return outcomes, last

    outcomes, last = run(go())
    assert set(outcomes) <= {"answered"}, set(outcomes)
    assert not last.isError and last.structuredContent["objective_value"] == 5
