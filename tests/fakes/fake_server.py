"""What the Python fakes of the tests share: a quiet HTTP/1.1 request handler with a reply helper,
and a threading server for 127.0.0.1."""
import http.server
import socket
import socketserver


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    extra_headers = ()

    def setup(self):
        # Small writes (a TLS ticket, then the answer) must not wait for the peer's delayed ACK.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        super().setup()

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in list(self.extra_headers) + list(headers):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
