# Serves a folder over HTTPS on 127.0.0.1 for the model script's test, with the test's own
# certificate. A path below /to-http/ answers a redirect to the same path on the plain-http
# server at HTTP_PORT. Prints "port N" once it listens.
# Usage: https_files.py FOLDER CERT KEY HTTP_PORT
import functools
import http.server
import ssl
import sys

folder, cert, key, http_port = sys.argv[1:5]


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        prefix = "/to-http/"
        if self.path.startswith(prefix):
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{http_port}/{self.path[len(prefix):]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=folder))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"port {server.server_port}", flush=True)
server.serve_forever()
