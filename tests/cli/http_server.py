#!/usr/bin/env python3
"""A small HTTP server for the HTTP tests: listens on a free loopback port,
prints the port on its first line, and serves until killed. Given a
certificate and key file, it also serves HTTPS with them on a second free
port, printed on the second line.

/text       "hello" and "world" lines with CR LF ends
/redirect   302 to /text
/cookies    two Set-Cookie headers
/missing    404 with the body "not here"
/huge       a response whose headers are far too large
/echo       any method: the request line, headers and body as text
/counter    a number one higher at each request
/numbers    the text "1 2 3"
/script     a script with a header, whose value is 3
/empty      an empty answer
"""
import http.server
import socketserver
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/text":
            self.reply(200, b"hello\r\nworld\r\n", [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/text")])
        elif path == "/cookies":
            self.reply(200, b"ok", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/huge":
            self.reply(200, b"x", [("X-Filler-%d" % i, "y" * 1000) for i in range(400)])
        elif path == "/counter":
            Handler.count += 1
            self.reply(200, str(Handler.count).encode())
        elif path == "/numbers":
            self.reply(200, b"1 2 3")
        elif path == "/script":
            self.reply(200, b"Vyn [Title: \"t\"]\nx: 1\nx + 2\n")
        elif path == "/empty":
            self.reply(200, b"")
        elif path == "/echo":
            lines = ["method: " + self.command]
            for name, value in self.headers.items():
                lines.append("header %s: %s" % (name.lower(), value))
            lines.append("body: " + data.hex())
            self.reply(200, ("\n".join(lines) + "\n").encode())
        else:
            self.reply(400, b"unknown path")

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up early (the oversized headers) is expected


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
if len(sys.argv) == 3:
    import ssl
    import threading
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    print(secure.server_address[1], flush=True)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
server.serve_forever()
