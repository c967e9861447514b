"""A small HTTP server on 127.0.0.1 that speaks the OpenAI, Gemini and Ollama
APIs with canned replies, for the tests of the generative back ends."""
import json
import select
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Canned:
    """One reply: status, body (dict as JSON, or raw text), delay in seconds;
    with a gate (threading.Event), the reply waits until it is set."""

    def __init__(self, body, status=200, delay=0.0, gate=None):
        self.body, self.status, self.delay, self.gate = body, status, delay, gate


def chat_reply(api, text, prompt_tokens=10, completion_tokens=5):
    """A successful chat reply with `text` in the wire format of `api`."""
    if api == "openai":
        return {"choices": [{"message": {"role": "assistant", "content": text}}],
                "usage": {"prompt_tokens": prompt_tokens, "completion_tokens": completion_tokens,
                          "total_tokens": prompt_tokens + completion_tokens}}
    if api == "google":
        return {"candidates": [{"content": {"role": "model", "parts": [{"text": text}]}, "finishReason": "STOP"}],
                "usageMetadata": {"promptTokenCount": prompt_tokens, "candidatesTokenCount": completion_tokens}}
    return {"model": "m", "message": {"role": "assistant", "content": text}, "done": True,
            "prompt_eval_count": prompt_tokens, "eval_count": completion_tokens}


class FakeLLMServer:
    def __init__(self):
        self.requests = []          # (method, path, headers, parsed body)
        self.queue = []             # Canned replies (or reply texts) for chat calls, used in order
        self.get_queue = []         # Canned replies for listing calls, used before the model lists
        self.default_chat = None    # text answered when the queue is empty
        self.dropped = []           # paths of gated requests whose client hung up before the gate opened
        self.models = {"openai": ["gpt-5", "gpt-4o", "o3-mini"],
                       "google": ["models/gemini-2.5-flash", "models/gemini-2.5-pro", "models/embedding-001"],
                       "ollama": ["llama3.1:latest", "qwen2.5:7b"]}
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _reply(self, canned):
                if canned.delay:
                    time.sleep(canned.delay)
                if canned.gate is not None and not self._wait_for(canned.gate):
                    server.dropped.append(self.path)  # the client hung up meanwhile
                    return
                data = canned.body if isinstance(canned.body, (bytes, str)) else json.dumps(canned.body)
                data = data.encode() if isinstance(data, str) else data
                try:
                    self.send_response(canned.status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def _wait_for(self, gate):
                """Waits up to 60 s for the gate; False when the client closes the connection first."""
                deadline = time.monotonic() + 60
                while not gate.wait(0.05) and time.monotonic() < deadline:
                    readable, _, _ = select.select([self.connection], [], [], 0)
                    if readable and not self.connection.recv(1, socket.MSG_PEEK):
                        return False
                return True

            def _record(self, body=None):
                server.requests.append((self.command, self.path, dict(self.headers), body))

            def do_GET(self):
                self._record()
                if server.get_queue:
                    return self._reply(server.get_queue.pop(0))
                if self.path.startswith("/v1/models"):
                    return self._reply(Canned({"object": "list", "data": [
                        {"id": m, "object": "model"} for m in server.models["openai"]]}))
                if self.path.startswith("/v1beta/models"):
                    return self._reply(Canned({"models": [
                        {"name": m, "supportedGenerationMethods":
                            ["embedContent"] if "embedding" in m else ["generateContent"]}
                        for m in server.models["google"]]}))
                if self.path == "/api/tags":
                    return self._reply(Canned({"models": [{"name": m} for m in server.models["ollama"]]}))
                self._reply(Canned({"error": "not found"}, 404))

            def do_POST(self):
                raw = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                body = json.loads(raw)
                self._record(body)
                api = ("openai" if self.path.startswith("/v1/") else
                       "google" if self.path.startswith("/v1beta/") else "ollama")
                if server.queue:
                    canned = server.queue.pop(0)
                    if isinstance(canned, str):
                        canned = Canned(chat_reply(api, canned))
                    return self._reply(canned)
                self._reply(Canned(chat_reply(api, server.default_chat or "")))

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True)

    def chat_requests(self):
        return [r for r in self.requests if r[0] == "POST"]

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
