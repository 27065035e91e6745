#!/usr/bin/env python3
"""Loopback HTTPS server for the curl client's tests.

Listens on 127.0.0.1 on a port the system chooses, writes that port to --port-file, and
answers:
  GET /file          200 with the body "downloaded body"
  GET /missing       404 with the body "not here"
  GET /big-chunked   200 with a chunked body one MiB over 128 MiB, no length announced
  GET /big-announced 200 announcing a length one byte over 128 MiB, then closing
  anything else      an echo: "METHOD path", the request headers, an empty line, the body
                     (GET 200, PUT 201, PROPFIND 207, other methods 200)
It stops by itself after --lifetime seconds; the test kills it sooner.
"""
import argparse
import http.server
import os
import ssl
import threading

CAP = 134217728
MIB = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _reply(self, status, body, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _echo(self, status):
        body = self._request_body()
        text = "%s %s\n" % (self.command, self.path)
        text += "".join("%s: %s\n" % (name, value) for name, value in self.headers.items())
        self._reply(status, text.encode("utf-8", "replace") + b"\n" + body,
                    [("Content-Type", "text/plain"), ("ETag", '  "echo-1"  ')])

    def _chunked(self, total):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"x" * MIB
        sent = 0
        for _ in range(total // MIB + 1):  # bounded
            if sent >= total:
                break
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            sent += len(chunk)
        self.wfile.write(b"0\r\n\r\n")

    def do_GET(self):
        if self.path == "/file":
            self._reply(200, b"downloaded body")
        elif self.path == "/missing":
            self._reply(404, b"not here")
        elif self.path == "/big-chunked":
            self._chunked(CAP + MIB)
        elif self.path == "/big-announced":
            self.send_response(200)
            self.send_header("Content-Length", str(CAP + 1))
            self.end_headers()
            self.close_connection = True
        else:
            self._echo(200)

    def do_PUT(self):
        self._echo(201)

    def do_PROPFIND(self):
        self._echo(207)

    def do_POST(self):
        self._echo(200)

    def do_DELETE(self):
        self._echo(204 if self.path == "/gone" else 200)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is expected in these tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)

    timer = threading.Timer(args.lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever(poll_interval=0.1)


if __name__ == "__main__":
    main()
