#!/usr/bin/env python3
"""A release server on 127.0.0.1 for the command-line tests.

Usage: release_server.py ROOT. Prints the port it listens on, then serves
until killed. Each GET looks up ROOT/routes.json (read afresh every time, so a
test changes the answers by rewriting it):

    {"/latest.json": {"status": 200, "file": "manifest.json"},
     "/none": {"status": 204},
     "/big": {"status": 200, "file": "a.tar.gz", "contentLength": 1073741825}}

"file" is served from ROOT; "location" is sent as the Location header (for
redirects); "contentLength" overrides the announced length
(the connection then closes after the file). A path without a route is 404.
A server that stops answering: "hang": true sends nothing at all, and
"stallAfter": N sends the headers and N bytes of the body, then nothing more
until the file named by "resumeOn" appears in ROOT (then the rest), the client
goes away, or two minutes pass.
Every request is appended to ROOT/requests.jsonl with its Accept and
User-Agent headers.
"""
import json
import os
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.jsonl"), "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "userAgent": self.headers.get("User-Agent")}) + "\n")
        try:
            with open(os.path.join(ROOT, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        if route.get("hang"):
            self.hold()
            self.close_connection = True
            return
        status = route.get("status", 200)
        body = b""
        if "file" in route:
            with open(os.path.join(ROOT, route["file"]), "rb") as f:
                body = f.read()
        self.send_response(status)
        if "location" in route:
            self.send_header("Location", route["location"])
        if status == 204:
            self.end_headers()
            return
        length = route.get("contentLength", len(body))
        self.send_header("Content-Length", str(length))
        self.send_header("Content-Type", "application/octet-stream")
        if length != len(body):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            if "stallAfter" in route:
                self.wfile.write(body[: route["stallAfter"]])
                self.wfile.flush()
                if not self.hold(route.get("resumeOn")):
                    self.close_connection = True
                    return
                body = body[route["stallAfter"] :]
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def hold(self, resume_on=None):
        """Waits, sending nothing, until ROOT/resume_on exists (True) or the
        client closed the connection or two minutes passed (False)."""
        self.connection.settimeout(0.05)
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                if resume_on and os.path.exists(os.path.join(ROOT, resume_on)):
                    return True
                try:
                    if self.connection.recv(1, socket.MSG_PEEK) == b"":
                        return False
                except socket.timeout:
                    pass
            return False
        except OSError:
            return False
        finally:
            self.connection.settimeout(None)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
