"""What the DICOM network peer checks share: their failure list and a free loopback port."""
import socket

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def check(condition, text):
    if not condition:
        fail(text)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
