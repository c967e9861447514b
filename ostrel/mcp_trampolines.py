"""The Python side of the MCP servers' binder (src/python/common/mcp_binder.cpp
runs this text, built into the module, as a module of its own).

The trampolines: real functions of the runtime that hand their arguments to
`call`. A plain function runs its body in the calling thread; that is what
the module binds, also for a tool. What the server registers for a tool
whose body is long work ("served") is a coroutine function with the same
name, text and signature that runs the work in a thread of its own (an idle
one or a new one, never one that another call holds), so the server's loop
stays free: there `call` gives the work, its stop and its warnings. A call
the client cancels (or a server whose client went away) stops its work,
which then ends within moments in its thread. The warnings that the work
logged reach the client that asked for it as log notifications, before its
result or its error (besides standard error, where they go anyway).

Then the protocol as the client sees it (speak_protocol) and the form of a
list of pairs as a result (pairs_result).
"""
import concurrent.futures

# The threads of the calls' work: an idle one is reused (with what HiGHS
# keeps per thread), and a new one is started whenever none is idle, so a
# call never waits for another call's work.
calls = concurrent.futures.ThreadPoolExecutor(max_workers=1 << 20, thread_name_prefix="ostrel-call")

def make(call, finish, mode):
    import asyncio, contextvars
    async def tell(records):
        if not records:
            return
        try:
            from mcp.server.lowlevel.server import request_ctx
            context = request_ctx.get()
        except (ImportError, LookupError):
            return
        for level, logger, message in records:
            try:
                await context.session.send_log_message(level=level, data=message, logger=logger,
                                                       related_request_id=context.request_id)
            except Exception:
                return  # the client has gone: the result cannot reach it either
    async def in_own_thread(work):
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(calls, contextvars.copy_context().run, work)
    if mode == "served":
        async def function(*args, **kwargs):
            work, stop, notes = call(args, kwargs)
            try:
                result = await in_own_thread(work)
            except asyncio.CancelledError:
                stop()
                raise
            except BaseException:
                await tell(notes())
                raise
            await tell(notes())
            return finish(result)
    elif mode == "awaits":
        async def function(*args, **kwargs):
            return finish(await call(args, kwargs))
    else:
        def function(*args, **kwargs):
            return call(args, kwargs)
    return function

# ---- the protocol as the client sees it
#
# The SDK's stdio transport, session and responder leave a few things of
# the protocol undone; the server speaks through a transport of its own that
# does them, between the standard streams and the SDK's session:
# - one request, at most one response, and none for a request that the
#   client cancelled: the SDK's responder answers a cancel with an error
#   ("Request cancelled") and, when the cancel lands while the call's own
#   answer is being sent, both go out. Here every answer passes one gate on
#   its way out: it goes out only for a request that is open and not
#   cancelled, and closes it. A cancel closes what has not been answered
#   when it is read; an answer already written is the client's to ignore.
# - a request of a method the protocol does not have is answered "Method
#   not found" (-32601); the session would call it invalid parameters. A
#   line that is not JSON is answered with a parse error (-32700, id null),
#   NaN and Infinity included (JSON has no such values), and so is one that
#   nests more than MOST_LEVELS arrays and objects (what the SDK then reads
#   of a line, it reads at any depth below that, so that a tool's argument
#   of any depth the parser takes is answered the one way: the tool error
#   of its schema);
#   JSON that is no message of the protocol with "Invalid Request" (-32600):
#   with id null where the id is not a text or an integer (the session would
#   take such a request for a notification and answer nothing), or where
#   there is no id and no method named by a text (no notification either).
# - the protocol revision 2025-03-26 is not agreed to: it has the client's
#   JSON-RPC batches, which the SDK's session does not read (its messages
#   are single ones, each request answered on its own). A client that asks
#   for it is offered the latest revision, as a server that does not have
#   the revision asked for answers; a batch is "Invalid Request" then.
# - the list methods hand out no cursor (every list is one page): a request
#   with one is answered "Invalid params" (-32602).
# - the level a client sets with logging/setLevel: log notifications below
#   it are not sent.

LEVELS = ("debug", "info", "notice", "warning", "error", "critical", "alert", "emergency")
WITHOUT_BATCHES = "2025-03-26"
LIST_METHODS = frozenset({"tools/list", "prompts/list", "resources/list", "resources/templates/list"})
MOST_LEVELS = 128  # of a line's arrays and objects, its own object counted

def _request_methods():
    import typing
    from mcp import types
    return frozenset(typing.get_args(kind.model_fields["method"].annotation)[0]
                     for kind in typing.get_args(types.ClientRequestType))

def _not_json(constant):
    raise ValueError(f"{constant} is not JSON")

def _deeper_than(value, most):
    """Whether the arrays and objects of a JSON value nest more than `most`
    levels (walked without recursion)."""
    below = [(value, 1)]
    while below:
        value, level = below.pop()
        if level > most:
            return True
        items = value.values() if isinstance(value, dict) else value
        below.extend((item, level + 1) for item in items if isinstance(item, (dict, list)))
    return False

def _is_id(value):
    return isinstance(value, (int, str)) and not isinstance(value, bool)

def _error_line(request_id, code, message, data=None):
    import json
    error = {"code": code, "message": message}
    if data is not None:
        error["data"] = data
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "error": error})

def _offered_revision(message):
    """The initialize request as the session gets it: a revision asked for
    that is not agreed to becomes the latest one."""
    from mcp import types
    params = message.root.params
    if isinstance(params, dict) and params.get("protocolVersion") == WITHOUT_BATCHES:
        params = dict(params, protocolVersion=types.LATEST_PROTOCOL_VERSION)
        message = types.JSONRPCMessage(message.root.model_copy(update={"params": params}))
    return message

class Connection:
    """What one client's connection holds: its requests not yet answered
    (id -> cancelled) and the least level of the log notifications it gets."""

    def __init__(self):
        self.open = {}
        self.level = 0
        self.methods = _request_methods()

    def incoming(self, line):
        """What a line from the client becomes: a message for the session, a
        line to answer it with at once, or None (nothing)."""
        import json
        from mcp import types
        from mcp.shared.message import SessionMessage
        if not line.strip():
            return None
        too_deep = _error_line(None, types.PARSE_ERROR, "Parse error",
                               f"the JSON text nests more than {MOST_LEVELS} levels")
        try:
            data = json.loads(line, parse_constant=_not_json)
        except ValueError as e:
            return _error_line(None, types.PARSE_ERROR, "Parse error", str(e))
        except RecursionError:
            # valid JSON nested deeper than the runtime's parser goes: not
            # read, so neither its id nor its method is known
            return too_deep
        if isinstance(data, (dict, list)) and _deeper_than(data, MOST_LEVELS):
            return too_deep  # (nor is it taken as a message, whatever it holds)
        if not isinstance(data, dict):
            return _error_line(None, types.INVALID_REQUEST, "Invalid Request")
        answer = "method" not in data and ("result" in data or "error" in data)
        if answer:
            return None  # the server sends no requests: an answer of the client's answers nothing of ours
        if "id" in data and not _is_id(data["id"]):
            return _error_line(None, types.INVALID_REQUEST, "Invalid Request")
        if "id" not in data and not isinstance(data.get("method"), str):
            return _error_line(None, types.INVALID_REQUEST, "Invalid Request")
        try:
            message = types.JSONRPCMessage.model_validate_json(line)
        except Exception:
            if "id" not in data:
                return None  # a notification that cannot be read
            return _error_line(data["id"], types.INVALID_REQUEST, "Invalid Request")
        root = message.root
        if isinstance(root, types.JSONRPCRequest):
            if root.method not in self.methods:
                return _error_line(root.id, types.METHOD_NOT_FOUND, "Method not found", root.method)
            if root.method in LIST_METHODS and (root.params or {}).get("cursor") is not None:
                return _error_line(root.id, types.INVALID_PARAMS, "Invalid params",
                                   "no such cursor: the list is one page")
            if root.id in self.open:
                # the session keeps one call per id: a second one would run
                # unanswered and beyond the reach of a cancel
                return _error_line(root.id, types.INVALID_REQUEST, "Invalid Request",
                                   "a request with this id is still open")
            if root.method == "initialize":
                message = _offered_revision(message)
            self.open[root.id] = False
        elif isinstance(root, types.JSONRPCNotification) and root.method == "notifications/cancelled":
            request_id = (root.params or {}).get("requestId")
            if _is_id(request_id) and self.open.get(request_id) is False:
                self.open[request_id] = True
        return SessionMessage(message)

    def outgoing(self, item):
        """The line that goes out for what the session sends, or None."""
        from mcp import types
        if isinstance(item, str):
            return item
        root = item.message.root
        if isinstance(root, (types.JSONRPCResponse, types.JSONRPCError)):
            if self.open.pop(root.id, None) is not False:
                return None  # answered already, or cancelled
        elif isinstance(root, types.JSONRPCNotification) and root.method == "notifications/message":
            level = (root.params or {}).get("level")
            if level in LEVELS and LEVELS.index(level) < self.level:
                return None
        return item.message.model_dump_json(by_alias=True, exclude_none=True)

    def cancelled(self, request_id):
        return self.open.get(request_id) is True

    def ended(self, request_id):
        # A cancelled request whose handling ended: nothing of it goes out
        # any more. (An answered one is closed by its answer at the gate,
        # which may reach the writer after its handling ended.)
        if self.open.get(request_id) is True:
            del self.open[request_id]

def _matches(template, uri):
    """Whether `uri` is one of the URIs of a template such as "file://{name}"."""
    import re
    parts = re.split(r"\{[^}]*\}", template)
    return re.fullmatch("[^/]*".join(re.escape(part) for part in parts), uri) is not None

def speak_protocol(server, version, ranges):
    import contextvars, io, sys
    import anyio
    from mcp.shared.session import RequestResponder
    low = getattr(server, "_mcp_server", None)
    if not hasattr(low, "_handle_message"):
        return  # another server library, which speaks for itself
    low.version = version  # serverInfo.version
    connection_var = contextvars.ContextVar("ostrel_mcp_connection")

    @low.set_logging_level()  # also declares the logging capability
    async def set_level(level):
        connection = connection_var.get(None)
        if connection is not None:
            connection.level = LEVELS.index(level)

    # A cancel that lands as a call finishes: the responder's respond() then
    # fails an assertion ("Request already responded to"), or, cancelled
    # while it sends, lets the cancellation leave the request's task, which
    # cancels the whole server. Here both end only the cancelled request's
    # task. A request cancelled before its handling began is not handled.
    handle_message = low._handle_message
    async def _handle_message(message, *args, **kwargs):
        connection = connection_var.get(None)
        request = isinstance(message, RequestResponder)
        try:
            if request and connection is not None and connection.cancelled(message.request_id):
                with message:
                    await message.cancel()  # its error answer stops at the gate
                return
            await handle_message(message, *args, **kwargs)
        except (AssertionError, anyio.get_cancelled_exc_class()):
            if not (request and message.cancelled):
                raise
        finally:
            if request and connection is not None:
                connection.ended(message.request_id)
    low._handle_message = _handle_message

    # The names the server does not offer, with the codes of the protocol:
    # an unknown tool or prompt is an invalid parameter (-32602), an unknown
    # resource is "Resource not found" (-32002). And a tool's arguments are
    # checked against its input schema before the call (FastMCP itself would
    # convert "2" or true into an integer); a refusal is a tool error that
    # names the argument. So is an integer outside the values the tool
    # takes (`ranges`: tool -> parameter -> (least, most)), said in its own
    # words before the SDK reads it as a number of its own.
    from mcp import types
    from mcp.shared.exceptions import McpError

    def refuse(code, message, data=None):
        raise McpError(types.ErrorData(code=code, message=message, data=data))

    call_tool = low.request_handlers[types.CallToolRequest]
    async def checked_call_tool(request):
        import jsonschema
        tool = next((t for t in await server.list_tools() if t.name == request.params.name), None)
        if tool is None:
            refuse(types.INVALID_PARAMS, f"Unknown tool: {request.params.name}")
        import json
        def tool_error(text):
            return types.ServerResult(types.CallToolResult(content=[types.TextContent(type="text", text=text)],
                                                           isError=True))
        arguments = request.params.arguments or {}
        try:
            jsonschema.validate(instance=arguments, schema=tool.inputSchema)
        except jsonschema.ValidationError as e:
            where = "".join(f"'{part}': " for part in e.absolute_path)
            return tool_error(f"Input validation error: {where}{e.message}")
        for name, (least, most) in ranges.get(tool.name, {}).items():
            value = arguments.get(name)
            if isinstance(value, (int, float)) and not isinstance(value, bool) and not least <= value <= most:
                bound = f"at least {least}" if value < least else f"at most {most}"
                return tool_error(f"Input validation error: {name} must be {bound}, not {json.dumps(value)}")
        return await call_tool(request)
    low.request_handlers[types.CallToolRequest] = checked_call_tool

    read_resource = low.request_handlers[types.ReadResourceRequest]
    async def checked_read_resource(request):
        uri = str(request.params.uri)
        offered = {str(resource.uri) for resource in await server.list_resources()}
        templates = await server.list_resource_templates()
        if uri not in offered and not any(_matches(t.uriTemplate, uri) for t in templates):
            refuse(-32002, "Resource not found", {"uri": uri})
        return await read_resource(request)
    low.request_handlers[types.ReadResourceRequest] = checked_read_resource

    get_prompt = low.request_handlers[types.GetPromptRequest]
    async def checked_get_prompt(request):
        if request.params.name not in {prompt.name for prompt in await server.list_prompts()}:
            refuse(types.INVALID_PARAMS, f"Unknown prompt: {request.params.name}")
        return await get_prompt(request)
    low.request_handlers[types.GetPromptRequest] = checked_get_prompt

    async def run_stdio_async():
        connection = Connection()
        connection_var.set(connection)
        stdin = anyio.wrap_file(io.TextIOWrapper(sys.stdin.buffer, encoding="utf-8", errors="replace"))
        stdout = anyio.wrap_file(io.TextIOWrapper(sys.stdout.buffer, encoding="utf-8"))
        to_session, from_client = anyio.create_memory_object_stream(0)
        to_client, from_session = anyio.create_memory_object_stream(0)
        replies = to_client.clone()

        async def read():
            async with to_session, replies:
                async for line in stdin:
                    try:
                        item = connection.incoming(line)
                    except Exception:  # whatever a line does to its reading, the next is read
                        item = _error_line(None, types.INVALID_REQUEST, "Invalid Request")
                    if isinstance(item, str):
                        await replies.send(item)
                    elif item is not None:
                        await to_session.send(item)

        async def write():
            async with from_session:
                async for item in from_session:
                    line = connection.outgoing(item)
                    if line is not None:
                        await stdout.write(line + "\n")
                        await stdout.flush()

        async with anyio.create_task_group() as tg:
            tg.start_soon(read)
            tg.start_soon(write)
            await low.run(from_client, to_client, low.create_initialization_options())
    server.run_stdio_async = run_stdio_async

def pairs_result(pairs):
    # A list of pairs for the client: the pairs as one JSON text, beside the
    # structured result (the SDK would send each text of each pair as an item
    # of its own, and the pairs would be lost to a client that reads text).
    import json
    from mcp import types
    pairs = [list(pair) for pair in pairs]
    return types.CallToolResult(content=[types.TextContent(type="text", text=json.dumps(pairs))],
                                structuredContent={"result": pairs})
