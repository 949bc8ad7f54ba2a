# The integrator's web application on an https origin of its own: serves
# its folder, and writes what a page POSTs to /report/NAME into OUT/NAME.
# Usage: https_pages.py FOLDER OUT ADDRESS PORT CERT KEY
import http.server
import os
import ssl
import sys

root, out, address, port, cert, key = sys.argv[1:7]


class Pages(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".js": "text/javascript"}

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        name = os.path.basename(self.path)
        with open(os.path.join(out, name + ".tmp"), "wb") as f:
            f.write(body)
        os.replace(os.path.join(out, name + ".tmp"), os.path.join(out, name))
        self.send_response(204)
        self.end_headers()


server = http.server.ThreadingHTTPServer((address, int(port)), Pages)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
