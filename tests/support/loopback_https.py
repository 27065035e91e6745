"""Serves a request handler over HTTPS on 127.0.0.1 for the tests' own Python servers."""
import ssl
from http.server import ThreadingHTTPServer


class Server(ThreadingHTTPServer):
    daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a slow client blocks no one.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        finally:
            # Closed here, also when the handler failed: the client then fails at once instead
            # of waiting on an open connection for an answer that never comes.
            request.close()


def serve_forever(handler, port, certificate, key):
    Server.context.load_cert_chain(certificate, key)
    Server(("127.0.0.1", port), handler).serve_forever()
