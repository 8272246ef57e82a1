#!/usr/bin/env python3
"""A TLS server on 127.0.0.1 (ephemeral port) for kestrel's certificate tests.

Usage: tls_server.py CERT KEY. Prints the port, then one line per connection: "request" after
a request arrived (it then answers a small update reply), "no request" when the client closed
after the handshake, "refused" when the handshake failed. Ends when standard input closes or after 60 idle seconds.
"""
import select
import socket
import ssl
import sys

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)

while True:
    ready, _, _ = select.select([listener, sys.stdin], [], [], 60)
    if not ready or sys.stdin in ready:
        break
    client, _ = listener.accept()
    client.settimeout(10)
    try:
        tls = context.wrap_socket(client, server_side=True)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = tls.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = min(int(value.strip() or 0), 1 << 20)
        while len(body) < length:
            chunk = tls.recv(4096)
            if not chunk:
                break
            body += chunk
        if b"\r\n\r\n" not in data:
            print("no request", flush=True)
            tls.close()
            continue
        print("request", flush=True)
        tls.sendall(b"HTTP/1.0 200 OK\r\n\r\nVersion: 0\nMessage: secure")
        tls.close()
    except (ssl.SSLError, OSError):
        print("refused", flush=True)
        client.close()
