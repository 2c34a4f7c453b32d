#!/usr/bin/env python3
"""A stand-in for the cloud API and the watch-alert service, over TLS on
127.0.0.1, written from the wire format alone.

"login.php" (form-encoded "email" and "password") answers with a session
cookie when the credentials match --email/--password, else 403 with a JSON
body holding "alertTitle" and "alertMessage". Every other path answers 401
without a valid session cookie, else 200 with "{}". Multipart bodies are
parsed; every request is written to --log as one JSON line. File parts are
stored under --store as "<request number>_<part name>".

Commands arrive on stdin, one JSON object a line; each is answered with a
line "ok" on stdout once it took effect:
  {"script": "upload_images.php", "status": 500, "body": "...",
   "headers": {"Name": "value"}, "times": 1}   next replies of that path
  {"expire_sessions": true}                     forget every session
  {"stall": "upload_video.php", "after": 1000}  the next request of that path
                                                stops reading its body after
                                                that many bytes, creates the
                                                file --log + ".stalled", and
                                                reads on at the next
  {"release": true}
On start the server prints "port <n>" once it listens.
"""
import argparse
import email.parser
import email.policy
import hashlib
import http.server
import json
import os
import secrets
import ssl
import sys
import threading
import urllib.parse

lock = threading.Lock()
sessions = set()
scripts = {}  # path -> list of replies
stalls = {}  # path -> bytes to read before the stall
released = threading.Event()
counter = [0]
args = None


def parse_multipart(content_type, body):
    raw = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(raw)
    parts = []
    if not message.is_multipart():
        return None
    for part in message.iter_parts():
        disposition = part.get("Content-Disposition", "")
        params = part.get_params(header="content-disposition") or []
        values = {k: v for k, v in params[1:]} if params else {}
        data = part.get_payload(decode=True) or b""
        entry = {
            "name": values.get("name", ""),
            "size": len(data),
            "sha256": hashlib.sha256(data).hexdigest(),
        }
        if "filename" in values:
            entry["filename"] = values["filename"]
            entry["content_type"] = part.get_content_type()
        else:
            entry["value"] = data.decode("utf-8", "replace")
        entry["_data"] = data
        del disposition
        parts.append(entry)
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *a):  # quiet
        pass

    def reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        url = urllib.parse.urlsplit(self.path)
        path = url.path.lstrip("/")
        with lock:
            stall = stalls.pop(path, None)
        body = b""
        if stall is not None and length > 0:
            body = self.rfile.read(min(stall, length))
            open(args.log + ".stalled", "w").close()
            released.wait()
        if length > len(body):
            # A client that gives up leaves a short body.
            body += self.rfile.read(length - len(body))
        record = {
            "method": self.command,
            "path": path,
            "query": dict(urllib.parse.parse_qsl(url.query)),
            "cookie": self.headers.get("Cookie", ""),
            "content_type": self.headers.get("Content-Type", ""),
        }
        content_type = self.headers.get("Content-Type", "")
        parts = None
        if content_type.startswith("multipart/form-data"):
            parts = parse_multipart(content_type, body)
        elif content_type.startswith("application/x-www-form-urlencoded"):
            record["form"] = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace")))
        with lock:
            counter[0] += 1
            number = counter[0]
            script = scripts.get(path)
            scripted = script.pop(0) if script else None
        if parts is not None:
            for part in parts:
                data = part.pop("_data")
                if "filename" in part and args.store:
                    stored = os.path.join(args.store, "%d_%s" % (number, part["name"]))
                    with open(stored, "wb") as f:
                        f.write(data)
                    part["stored"] = stored
            record["parts"] = parts
        record["number"] = number

        if scripted is not None:
            status = scripted.get("status", 200)
            out = scripted.get("body", "").encode("utf-8")
            headers = scripted.get("headers", {})
        elif path == "login.php":
            form = record.get("form", {})
            if form.get("email") == args.email and form.get("password") == args.password:
                token = secrets.token_hex(8)
                with lock:
                    sessions.add(token)
                status, out = 200, b"{}"
                headers = {"Set-Cookie": "session=%s; Path=/; Secure" % token}
            else:
                status = 403
                out = json.dumps({"alertTitle": "Sign In Failed",
                                  "alertMessage": "Wrong email or password."}).encode()
                headers = {"Content-Type": "application/json"}
        else:
            cookies = {}
            for item in record["cookie"].split(";"):
                if "=" in item:
                    k, v = item.strip().split("=", 1)
                    cookies[k] = v
            with lock:
                valid = cookies.get("session") in sessions
            if valid:
                status, out, headers = 200, b"{}", {"Content-Type": "application/json"}
            else:
                status, out, headers = 401, b"", {}
        record["status"] = status
        with lock:
            with open(args.log, "a") as f:
                f.write(json.dumps(record) + "\n")
        self.reply(status, out, headers)

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


def commands():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
        except ValueError:
            print("error", flush=True)
            continue
        with lock:
            if "script" in command:
                reply = {k: command[k] for k in ("status", "body", "headers") if k in command}
                scripts.setdefault(command["script"], []).extend(
                    [reply] * int(command.get("times", 1)))
            if command.get("expire_sessions"):
                sessions.clear()
            if "stall" in command:
                released.clear()
                stalls[command["stall"]] = int(command.get("after", 0))
            if command.get("release"):
                released.set()
        print("ok", flush=True)
    # stdin closed: the owner is gone.
    os._exit(0)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--store", default="")
    parser.add_argument("--email", default="user@example.com")
    parser.add_argument("--password", default="secret")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=commands, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
