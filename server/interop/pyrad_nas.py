#!/usr/bin/python3
"""A NAS on pyrad: sends one request and prints the verified reply.

pyrad_nas.py HOST AUTHPORT ACCTPORT SECRET DICTIONARY KIND [ARGS...]
  HOST an IPv4 or IPv6 address
  KIND pap NAME PASSWORD | chap NAME PASSWORD | status
       acct STATUS SESSION NAME CLASS... [--avpair TEXT...]
Every request carries a Message-Authenticator. Prints "code=N" and one "Name=value" line
per reply attribute (binary values as 0x and hex digits), or "timeout" when no reply that
pyrad accepts came.
"""
import hashlib
import hmac
import socket
import sys

from pyrad import packet
from pyrad.client import Client, Timeout
from pyrad.dictionary import Dictionary


def sign(pkt, secret, accounting):
    """Adds the Message-Authenticator worked out over the packet as it will be sent."""
    pkt["Message-Authenticator"] = bytes(16)
    raw = pkt.RequestPacket()
    if accounting:
        # An Accounting-Request is signed with its authenticator field zero.
        raw = raw[:4] + bytes(16) + raw[20:]
    pkt["Message-Authenticator"] = hmac.new(secret, raw, hashlib.md5).digest()


def main(argv):
    host, auth_port, acct_port, secret, dictionary, kind = argv[:6]
    args = argv[6:]
    secret = secret.encode()
    client = Client(server=host, authport=int(auth_port), acctport=int(acct_port),
                    secret=secret, dict=Dictionary(dictionary))
    client.timeout = 3
    client.retries = 1
    if ":" in host:
        # pyrad opens an IPv4 socket itself; an IPv6 server gets one of its family.
        client._socket = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    accounting = False
    if kind == "pap":
        pkt = client.CreateAuthPacket(code=packet.AccessRequest, User_Name=args[0])
        pkt["User-Password"] = pkt.PwCrypt(args[1])
    elif kind == "chap":
        pkt = client.CreateAuthPacket(code=packet.AccessRequest, User_Name=args[0])
        pkt.authenticator = pkt.CreateAuthenticator()
        ident = b"\x07"
        digest = hashlib.md5(ident + args[1].encode() + pkt.authenticator).digest()
        pkt["CHAP-Password"] = ident + digest
    elif kind == "status":
        pkt = client.CreateAuthPacket(code=packet.StatusServer)
    elif kind == "acct":
        accounting = True
        status, session, name = args[:3]
        pkt = client.CreateAcctPacket(User_Name=name)
        pkt["NAS-IP-Address"] = "10.0.0.7"
        pkt["NAS-Port"] = 3
        pkt["Acct-Status-Type"] = status
        pkt["Acct-Session-Id"] = session
        rest = args[3:]
        split = rest.index("--avpair") if "--avpair" in rest else len(rest)
        for value in rest[:split]:
            pkt.AddAttribute("Class", value.encode())
        for value in rest[split + 1:]:
            pkt.AddAttribute("Cisco-AVPair", value)
    else:
        print("unknown kind " + kind)
        return 2
    sign(pkt, secret, accounting)
    try:
        reply = client.SendPacket(pkt)
    except Timeout:
        print("timeout")
        return 0
    print("code=%d" % reply.code)
    for key in reply.keys():
        for value in reply[key]:
            if isinstance(value, bytes):
                value = "0x" + value.hex()
            print("%s=%s" % (key, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
