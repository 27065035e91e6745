#!/usr/bin/env python3
"""A scripted login-flow server for the pairing tests: its answers may point anywhere.

Usage: login_flow_script_server.py PORT CERTIFICATE KEY SCRIPT LOG

SCRIPT is a JSON object read at each request: "start" and "poll" each hold
{"status": n, "body": object}; the start request (POST /index.php/login/v2) gets "start", any
other POST gets "poll". Every request is appended to LOG as one line: method, path, body.
"""
import http.server
import json
import ssl
import sys

PORT, CERT, KEY, SCRIPT, LOG = int(sys.argv[1]), *sys.argv[2:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with open(LOG, "a", encoding="utf-8") as log:
            log.write("%s %s %s\n" % (self.command, self.path, body.decode(errors="replace")))
        with open(SCRIPT, encoding="utf-8") as f:
            script = json.load(f)
        answer = script["start" if self.path == "/index.php/login/v2" else "poll"]
        payload = json.dumps(answer["body"]).encode()
        self.send_response(answer["status"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
