#!/usr/bin/env python3
# A small HTTP server for the request tests: prints its port, the port of the
# same server behind TLS with a freshly made self-signed certificate for
# 127.0.0.1, the path of that certificate (which exists while the server
# runs) and the port of a silent peer, then serves until stdin closes.
# The hostile parts end by themselves: the endless header (4 MB of lines) and
# body after ENDLESS_BYTES or
# ENDLESS_SECONDS, the silent peer (which takes connections into its backlog
# and never answers, so neither TCP nor TLS gets a reply) after
# SILENT_SECONDS.
import http.server
import os
import socketserver
import ssl
import subprocess
import tempfile
import sys
import threading
import socket
import time

ENDLESS_BYTES = 512 << 20
ENDLESS_SECONDS = 30
SILENT_SECONDS = 60


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/slow":
            time.sleep(0.4)
            self.send(200, b"slow body")
        elif self.path == "/dup":
            self.send(200, b"dup", [("X-Dup", "one"), ("X-Dup", "two")])
        elif self.path == "/big":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for _ in range(30):
                chunk = b"a" * 10000
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"e" * 65536
            frame = b"%x\r\n%s\r\n" % (len(chunk), chunk)
            end = time.monotonic() + ENDLESS_SECONDS
            sent = 0
            try:
                while sent < ENDLESS_BYTES and time.monotonic() < end:
                    self.wfile.write(frame)
                    sent += len(chunk)
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass  # the client gave up, as it should
        elif self.path == "/endless-headers":
            # At most 4 MB of header lines, written as they go.
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            line = b"X-Fill: " + b"f" * 1000 + b"\r\n"
            try:
                for _ in range(4000):
                    self.wfile.write(line)
                self.wfile.write(b"Content-Length: 0\r\n\r\n")
            except OSError:
                pass
        elif self.path == "/last":
            self.send(200, b"the end")
        else:
            self.send(404, b"nope")

    def do_any(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        text = "%s %s len=%s x=%s body=%s" % (self.command, self.path, self.headers.get("Content-Length"),
                                              self.headers.get("X-Test"), body.decode("latin-1"))
        self.send(200, text.encode("latin-1"))

    do_POST = do_any
    do_PUT = do_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

tls = Server(("127.0.0.1", 0), Handler)
certs = tempfile.TemporaryDirectory()
key, cert = os.path.join(certs.name, "k.pem"), os.path.join(certs.name, "c.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert],
               check=True, capture_output=True)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
tls.socket = context.wrap_socket(tls.socket, server_side=True)
threading.Thread(target=tls.serve_forever, daemon=True).start()

silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(8)
closer = threading.Timer(SILENT_SECONDS, silent.close)
closer.daemon = True
closer.start()

print(server.server_address[1], tls.server_address[1], cert, silent.getsockname()[1], flush=True)
sys.stdin.read()
silent.close()
certs.cleanup()
