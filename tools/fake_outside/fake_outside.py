#!/usr/bin/env python3
"""A stand-in for every outside service Tamrisk calls, for tests only.

It answers the API proxy's paths ("/v1/resend/emails", "/v1/amap/...",
"/v1/weather/...", "/v1/feishu/token") and the services' own paths ("/emails",
"/v3/geocode/geo", "/v3/geocode/regeo", "/v3/ip", "/v7/weather/...",
"/open-apis/...") on 127.0.0.1, on a port the system picks, over plain HTTP or,
with --tls-cert/--tls-key, over HTTPS. Every request it sees is logged raw
(method, path, raw query, headers in order, body). Answers come from scripted
rules, newest first, else from a small default per path, else 404.

A second, plain-HTTP port takes the control requests:
  POST /script  one rule as JSON: {"method": "POST" or "*", "path": "/emails"
                (a trailing "*" matches a prefix), "status": 200, "body": text,
                "body_hex": the body's bytes as hex, "json": any JSON value (body and content type), "content_type",
                "headers": {name: value}, "leading_spaces": int (that many spaces before
                the body), "gzip": bool, "delay_ms": int,
                "drop": bool (close without answering), "times": int (then the
                rule is used up; absent means forever)}
  POST /reset   forget every rule and the log
  GET  /log     the log as a JSON list of {"method", "path", "query",
                "headers": [[name, value], ...], "body"}

Usage: fake_outside.py --port-file FILE [--tls-cert CERT --tls-key KEY]
The port file receives "<service port> <control port>\n" once both listen.
SIGTERM stops it. Nothing here reaches beyond 127.0.0.1.
"""

import argparse
import gzip
import json
import os
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
RULES = []
LOG = []

MAIL_SENT = {"id": "fake-mail-0001"}
GEO = {"status": "1", "info": "OK", "count": "1", "geocodes": [{
    "formatted_address": "北京市东城区天安门", "city": "北京市", "level": "兴趣点",
    "location": "116.397499,39.908722"}]}
REGEO = {"status": "1", "info": "OK", "regeocode": {"formatted_address": "北京市东城区东华门街道天安门"}}
IP = {"status": "1", "info": "OK", "province": "北京市", "city": "北京市",
      "rectangle": "116.0119343,39.66127144;116.7829835,40.2164962"}
WEATHER_NOW = {"code": "200", "now": {"temp": "3", "feelsLike": "-1", "humidity": "40", "precip": "0.0",
                                      "text": "晴", "icon": "100", "windDir": "北风", "windScale": "3",
                                      "obsTime": "2026-12-15T12:00+08:00"}}
WEATHER_24H = {"code": "200", "hourly": [{"fxTime": "2026-12-15T13:00+08:00", "text": "晴", "icon": "100",
                                          "temp": "4", "pop": "0"}]}
WEATHER_7D = {"code": "200", "daily": [{"fxDate": "2026-12-15", "textDay": "晴", "iconDay": "100",
                                        "windDirDay": "北风", "windScaleDay": "1-3", "tempMax": "5",
                                        "tempMin": "-6"}]}
TOKEN = {"code": 0, "msg": "ok", "tenant_access_token": "t-fake-tenant-token", "expire": 7200}
RESERVE = {"code": 0, "msg": "success", "data": {"reserve": {
    "id": "6911188411934433028", "meeting_no": "112000358",
    "url": "https://vc.feishu.cn/j/337736498", "end_time": "1608888867"}}}
CANCEL = {"code": 0, "msg": "success"}

# (method, path or prefix ending in "*", answer JSON)
DEFAULTS = [
    ("POST", "/emails", MAIL_SENT), ("POST", "/v1/resend/emails", MAIL_SENT),
    ("GET", "/v3/geocode/geo", GEO), ("GET", "/v1/amap/v3/geocode/geo", GEO),
    ("GET", "/v3/geocode/regeo", REGEO), ("GET", "/v1/amap/v3/geocode/regeo", REGEO),
    ("GET", "/v3/ip", IP), ("GET", "/v1/amap/v3/ip", IP),
    ("GET", "/v7/weather/now", WEATHER_NOW), ("GET", "/v1/weather/v7/weather/now", WEATHER_NOW),
    ("GET", "/v7/weather/24h", WEATHER_24H), ("GET", "/v1/weather/v7/weather/24h", WEATHER_24H),
    ("GET", "/v7/weather/7d", WEATHER_7D), ("GET", "/v1/weather/v7/weather/7d", WEATHER_7D),
    ("POST", "/open-apis/auth/v3/tenant_access_token/internal", TOKEN), ("POST", "/v1/feishu/token", TOKEN),
    ("POST", "/open-apis/vc/v1/reserves/apply", RESERVE),
    ("DELETE", "/open-apis/vc/v1/reserves/*", CANCEL),
]


def path_matches(pattern, path):
    if pattern.endswith("*"):
        return path.startswith(pattern[:-1])
    return pattern == path


def take_rule(method, path):
    with LOCK:
        for rule in reversed(RULES):
            if rule.get("method", "*") not in ("*", method):
                continue
            if not path_matches(rule.get("path", "*"), path):
                continue
            if "times" in rule:
                if rule["times"] <= 0:
                    continue
                rule["times"] -= 1
            return dict(rule)
    for m, pattern, answer in DEFAULTS:
        if m == method and path_matches(pattern, path):
            return {"status": 200, "json": answer}
    return {"status": 404, "json": {"error": "fake_outside: nothing scripted for " + method + " " + path}}


class ServiceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        if hasattr(self.request, "do_handshake"):
            self.request.do_handshake()
        super().setup()

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ssl.SSLError, ConnectionError, OSError):
            self.close_connection = True

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        with LOCK:
            LOG.append({"method": self.command, "path": path, "query": query,
                        "headers": [[k, v] for k, v in self.headers.items()],
                        "body": body.decode("utf-8", "replace")})
        rule = take_rule(self.command, path)
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        self.close_connection = True
        if rule.get("drop"):
            return
        if "json" in rule:
            payload = json.dumps(rule["json"], ensure_ascii=False).encode("utf-8")
            content_type = rule.get("content_type", "application/json")
        elif "payload" in rule:
            payload = rule["payload"]
            content_type = rule.get("content_type", "text/plain; charset=utf-8")
        else:
            payload = rule.get("body", "").encode("utf-8")
            content_type = rule.get("content_type", "text/plain; charset=utf-8")
        if rule.get("leading_spaces"):
            payload = b" " * int(rule["leading_spaces"]) + payload
        if rule.get("gzip"):
            payload = gzip.compress(payload)
        self.send_response(int(rule.get("status", 200)))
        if content_type:
            self.send_header("Content-Type", content_type)
        if rule.get("gzip"):
            self.send_header("Content-Encoding", "gzip")
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, value):
        payload = json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True

    def do_GET(self):
        if self.path != "/log":
            return self.reply(404, {"error": "unknown control path"})
        with LOCK:
            entries = list(LOG)
        self.reply(200, entries)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/reset":
            with LOCK:
                RULES.clear()
                LOG.clear()
            return self.reply(200, {"ok": True})
        if self.path == "/script":
            try:
                rule = json.loads(body.decode("utf-8"))
                # Decoded once here rather than at every answer: a body of
                # megabytes must leave within the client's time-out however
                # busy the machine is.
                if "body_hex" in rule:
                    rule["payload"] = bytes.fromhex(rule.pop("body_hex"))
            except ValueError as error:
                return self.reply(400, {"error": str(error)})
            with LOCK:
                RULES.append(rule)
            return self.reply(200, {"ok": True})
        self.reply(404, {"error": "unknown control path"})


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context is not None:
            # The handshake runs on the request's own thread, so a client that
            # stalls in it holds up nobody else.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    service = TlsServer(("127.0.0.1", 0), ServiceHandler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        service.context = context
    control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    control.daemon_threads = True
    for server in (service, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write("%d %d\n" % (service.server_address[1], control.server_address[1]))
    os.replace(temporary, args.port_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.5):
        if os.getppid() == 1:
            break  # the test that started us is gone
    return 0


if __name__ == "__main__":
    sys.exit(main())
