"""A loopback proxy in front of a Storage SCP (storescp) that answers chosen C-STOREs itself with a
failure status, as a node with a full disk answers 0xA700: it reads the requestor's PDUs, holds
each P-DATA message until it is whole, and either passes it on to the node unchanged or answers it
with a C-STORE-RSP of the status (the node never sees that object). Every other PDU, and everything
the node sends, goes through unchanged. refuse(message) chooses; the message is the command's and
the data set's bytes. The proxy counts the answers it gave."""
import struct
import threading

from loopback_proxy import LoopbackProxy, close, shut_down

P_DATA = 0x04


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def read_pdu(sock):
    header = read_exactly(sock, 6)
    return header + read_exactly(sock, struct.unpack(">I", header[2:6])[0])


def pdvs(pdu):
    """(context ID, control header, value) of each PDV of a P-DATA-TF."""
    at = 6
    while at + 6 <= len(pdu):
        length = struct.unpack(">I", pdu[at:at + 4])[0]
        yield pdu[at + 4], pdu[at + 5], pdu[at + 6:at + 4 + length]
        at += 4 + length


def command_elements(command):
    """The elements of a command set (implicit VR little endian), by element number."""
    found, at = {}, 0
    while at + 8 <= len(command):
        group, element, length = struct.unpack("<HHI", command[at:at + 8])
        if group == 0:
            found[element] = command[at + 8:at + 8 + length]
        at += 8 + length
    return found


def element(number, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", 0, number, len(value)) + value


def store_response(command, status):
    """A C-STORE-RSP to the C-STORE-RQ's command set, with the status and no data set."""
    asked = command_elements(command)
    body = (element(0x0002, asked.get(0x0002, b"")) + element(0x0100, struct.pack("<H", 0x8001)) +
            element(0x0120, asked.get(0x0110, b"\1\0")) + element(0x0800, struct.pack("<H", 0x0101)) +
            element(0x0900, struct.pack("<H", status)) + element(0x1000, asked.get(0x1000, b"")))
    return element(0x0000, struct.pack("<I", len(body))) + body


def p_data(context, control, value):
    item = struct.pack(">I", 2 + len(value)) + bytes([context, control]) + value
    return bytes([P_DATA, 0]) + struct.pack(">I", len(item)) + item


class StatusProxy(LoopbackProxy):
    def __init__(self, node_port, refuse, status=0xA700):
        self.refuse, self.status = refuse, status
        self.answered = 0
        self._lock = threading.Lock()
        super().__init__(node_port)

    def serve(self, client, node):
        # One lock per connection: the proxy's answers and the node's bytes never interleave.
        sending = threading.Lock()
        threading.Thread(target=self._upstream, args=(client, node, sending), daemon=True).start()
        threading.Thread(target=self._downstream, args=(node, client, sending), daemon=True).start()

    def _upstream(self, client, node, sending):
        held, command, data, context = [], b"", b"", 0
        try:
            while True:
                pdu = read_pdu(client)
                if pdu[0] != P_DATA:
                    node.sendall(pdu)
                    continue
                held.append(pdu)
                whole = False
                for context, control, value in pdvs(pdu):
                    if control & 1:
                        command += value
                        whole = bool(control & 2) and command_elements(command).get(0x0800) == b"\x01\x01"
                    else:
                        data += value
                        whole = bool(control & 2)
                if not whole:
                    continue
                if command_elements(command).get(0x0100) == b"\x01\x00" and self.refuse(command + data):
                    with self._lock:
                        self.answered += 1
                    with sending:
                        client.sendall(p_data(context, 3, store_response(command, self.status)))
                else:
                    for part in held:
                        node.sendall(part)
                held, command, data = [], b"", b""
        except OSError:
            pass
        shut_down(client, node)

    def _downstream(self, node, client, sending):
        try:
            while True:
                chunk = node.recv(65536)
                if not chunk:
                    break
                with sending:
                    client.sendall(chunk)
        except OSError:
            pass
        close(client, node)
