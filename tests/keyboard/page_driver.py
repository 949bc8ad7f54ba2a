#!/usr/bin/env python3
"""Reads and prepares the typing page of the browser end-to-end tests through
Chromium's DevTools protocol (a WebSocket on the loopback port Chromium wrote
into DevToolsActivePort), with no package beyond Python itself.

  page_driver.py PROFILE wait              until the page is loaded
  page_driver.py PROFILE focus FIELD       empties both fields, focuses ta|in
  page_driver.py PROFILE expect TA IN      waits until the fields hold TA, IN
                                           and checks the page did not reload
  page_driver.py PROFILE expect-re TA IN   the same with regular expressions
  page_driver.py PROFILE value FIELD       prints the field's value
  page_driver.py PROFILE settle FILE       waits until the textarea holds the
                                           UTF-8 text of FILE or stops changing
                                           for two seconds; prints the time of
                                           its last change (seconds since the
                                           epoch) and the characters lost
"""
import base64
import difflib
import json
import re
import os
import socket
import struct
import sys
import time
import urllib.request


class Page:
    def __init__(self, profile):
        port = None
        for _ in range(300):
            try:
                with open(os.path.join(profile, "DevToolsActivePort")) as f:
                    port = int(f.readline())
                break
            except (OSError, ValueError):
                time.sleep(0.1)
        if port is None:
            sys.exit("Chromium non ha aperto la porta DevTools")
        url, targets = None, []
        for _ in range(300):
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=5) as r:
                    targets = json.load(r)
                    for t in targets:
                        if t.get("type") == "page" and t.get("url", "").startswith("file:"):
                            url = t["webSocketDebuggerUrl"]
                if url:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        if not url:
            sys.exit("nessuna pagina in Chromium: " + json.dumps([(t.get("type"), t.get("url")) for t in targets]))
        path = url.split(f":{port}", 1)[1]
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
            f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                sys.exit("DevTools ha chiuso il collegamento")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            sys.exit("DevTools ha rifiutato il collegamento: " + head.decode(errors="replace"))
        self.next_id = 0

    def _recv_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                sys.exit("DevTools ha chiuso il collegamento")
            data += chunk
        return data

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        n = len(payload)
        if n < 126:
            head = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            head = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            head = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _receive(self):
        message = b""
        while True:
            b0, b1 = self._recv_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._recv_exact(8))[0]
            message += self._recv_exact(n)
            if b0 & 0x80:
                return message.decode()

    def eval(self, expression):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": "Runtime.evaluate",
                               "params": {"expression": expression, "returnByValue": True}}))
        while True:
            reply = json.loads(self._receive())
            if reply.get("id") == self.next_id:
                result = reply.get("result", {})
                if "exceptionDetails" in result:
                    sys.exit("errore nella pagina: " + json.dumps(result["exceptionDetails"]))
                return result.get("result", {}).get("value")


STATE = ("JSON.stringify({ta: (document.getElementById('ta') || {}).value,"
         " in: (document.getElementById('in') || {}).value,"
         " marker: window.vkMarker === 1, loads: (() => { try { return sessionStorage.getItem('loads'); }"
         " catch (e) { return null; } })(), title: document.title,"
         " ready: document.readyState})")


def show(s):
    return json.dumps(s, ensure_ascii=False)


def main():
    profile, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    page = Page(profile)
    if command == "wait":
        for _ in range(300):
            state = json.loads(page.eval(STATE))
            if state["ready"] == "complete" and state["loads"]:
                page.eval("window.vkMarker = 1")
                return
            time.sleep(0.1)
        sys.exit("la pagina non si carica")
    if command == "focus":
        page.eval("document.getElementById('ta').value = ''; document.getElementById('in').value = '';"
                  f"document.getElementById({show(args[0])}).focus()")
        return
    if command == "value":
        print(json.loads(page.eval(STATE))[args[0]])
        return
    if command in ("expect", "expect-re"):
        if command == "expect":
            want_ta, want_in = (re.escape(a) for a in args)
        else:
            want_ta, want_in = args
        state = None
        # The last keys may still be on their way: the fields are read until
        # they match or stay unchanged for a while.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            state = json.loads(page.eval(STATE))
            if re.fullmatch(want_ta, state["ta"]) and re.fullmatch(want_in, state["in"]):
                break
            time.sleep(0.1)
        problems = []
        if not state["marker"] or state["loads"] != "1":
            problems.append(f"la pagina e' stata ricaricata (caricamenti: {state['loads']})")
        if not re.fullmatch(want_ta, state["ta"]):
            problems.append(f"textarea: atteso {show(args[0])}, ricevuto {show(state['ta'])}")
        if not re.fullmatch(want_in, state["in"]):
            problems.append(f"input: atteso {show(args[1])}, ricevuto {show(state['in'])}")
        if problems:
            sys.exit("; ".join(problems))
        return
    if command == "settle":
        with open(args[0], encoding="utf-8") as f:
            want = f.read()
        last, changed = None, time.time()
        while True:
            value = json.loads(page.eval(STATE))["ta"]
            if value != last:
                last, changed = value, time.time()
            if value == want or time.time() - changed > 2:
                break
            time.sleep(0.01)
        kept = sum(b.size for b in difflib.SequenceMatcher(None, want, last, autojunk=False).get_matching_blocks())
        print(f"{changed:.3f} {len(want) - kept}")
        return
    sys.exit("comando sconosciuto: " + command)


if __name__ == "__main__":
    main()
