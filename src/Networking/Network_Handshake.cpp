// The peer handshake (greeting, login block, reply block) on both sides, the
// WebSocket upgrade on both sides, and WebSocket frame sending.
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "Networking/Network_Socket.h"
#include "Platform/Console.h"
#include "Support/Digest.h"
#include "Support/TextCodec.h"

namespace {

// RFC 6455 fixes this text. Both ends hash it after the key, so changing one character makes the
// accept check fail against a conforming peer.
constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Four little-endian words, written byte by byte so the layout does not depend on the host.
// AnswerGreeting sends them once the greeting matches.
void LoginBlock(uint8_t out[16])
{
    WriteLE32(out, kLoginWord1);
    WriteLE32(out + 4, kLoginWord2);
    WriteLE32(out + 8, kLoginSize);
    WriteLE32(out + 12, 0);
}

// The block must have exactly kReplySize bytes, and its third word must repeat that size. The
// length is tested first, so a short reply is not read past its end; log affects the diagnostics
// and not the result.
bool IsReplyBlock(const std::vector<uint8_t>& b, bool log)
{
    if (b.size() == kReplySize && ReadLE32(b.data()) == kReplyWord1 && ReadLE32(b.data() + 4) == kReplyWord2 &&
        ReadLE32(b.data() + 8) == kReplySize)
        return true;
    if (log) {
        // Words that did not fully arrive are logged as 0: a 6-byte reply shows its first word and
        // zeros for the other two.
        const int w1 = b.size() >= 4 ? int(ReadLE32(b.data())) : 0;
        const int w2 = b.size() >= 8 ? int(ReadLE32(b.data() + 4)) : 0;
        const int w3 = b.size() >= 12 ? int(ReadLE32(b.data() + 8)) : 0;
        g_LogConsole.Output("ProcessQVSHandshakeData2 failed size %d expected %d SIG1 %d SIG2 %d Size %d\n",
                            int(b.size()), 12, w1, w2, w3);
    }
    return false;
}

} // namespace

// The key is hashed as the Base64 text that was sent, not as the bytes it encodes. The 20 digest
// bytes become 28 characters, which leaves room for a terminator in text.
std::string WebSocketAcceptValue(const std::string& key)
{
    Sha1Context c;
    Sha1Reset(&c);
    Sha1Input(&c, key.data(), key.size());
    Sha1Input(&c, kWebSocketGuid, strlen(kWebSocketGuid));
    uint8_t digest[20];
    Sha1Result(&c, digest);
    char text[32];
    Base64Encode(digest, 20, text);
    return text;
}

int brSocket::SendWebSocketFrame(const void* bytes, int length, bool framed, int opcode)
{
    // This stays unset when framed is false, which is fine because the prefix length passed below
    // is then 0 and the header is not read.
    uint8_t header[kPacketHeaderSize];
    if (framed) {
        WriteLE32(header, kPacketMagic);
        WriteLE32(header + 4, kPacketHeaderSize);
        WriteLE32(header + 8, uint32_t(length));
    }
    // AppendWsFrame adds to the end of its output, so the previous frame has to be removed first.
    writeBuffer.clear();
    // RFC 6455 wants frames masked from client to server and unmasked the other way; a socket with
    // no server is the client side.
    AppendWsFrame(writeBuffer, opcode, server == nullptr, header, framed ? kPacketHeaderSize : 0,
                  static_cast<const uint8_t*>(bytes), size_t(length));
    // The result is that of sending the whole frame, not the payload. Ten framed bytes from a
    // client make 2 + 4 + 12 + 10 = 28 bytes to send.
    return Send(writeBuffer.data(), int(writeBuffer.size()));
}

int brSocket::SendWebSocketUpgrade(const char* host)
{
    // The key comes from the system's random source: a guessable key lets
    // a cache or proxy answer for the server.
    uint8_t nonce[16];
    SystemRandomBytes(nonce, sizeof nonce);
    char key[32];
    Base64Encode(nonce, sizeof nonce, key);
    // CheckWebSocketReply needs the same key later to work out the accept value it expects. The 16
    // random bytes encode to 24 characters.
    wsKey = key;
    std::string request = "GET / HTTP/1.1\r\nHost: ";
    request += host ? host : "";
    request += ":" + std::to_string(port) + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += wsKey;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return Send(request.data(), int(request.size()));
}

// Returns one whole message in frame mode, otherwise the bytes of one recv, at most wanted. The
// result is empty on timeout, a lost descriptor, a close frame or a decoding error.
std::vector<uint8_t> brSocket::ReadSync(int timeoutMs, int wanted)
{
    const int64_t end = NetworkMicros() + int64_t(timeoutMs) * 1000;
    std::vector<uint8_t> out;
    // Step 4 means the HTTP reply is still being read, so the bytes are taken raw until that is
    // over.
    const bool frames = type == kSocketWebSocket && handshakeStep != 4 && upgraded;
    for (;;) {
        // The reader is asked before the socket, because an earlier read may have left a complete
        // frame in it and no further bytes need arrive. The payload is copied since the next Feed
        // invalidates it.
        if (frames) {
            const uint8_t* payload = nullptr;
            size_t n = 0;
            int code = -1;
            const WsEvent e = wsReader.Next(&payload, &n, &code);
            if (e == WsEvent::kMessage) return std::vector<uint8_t>(payload, payload + n);
            if (e == WsEvent::kClose || e == WsEvent::kError) return out;
        }
        const int ready = BytesAvailable();
        if (ready > 0 && fd >= 0) {
            // Raw reads stop at wanted so that later data stays in the socket: with 40 bytes ready
            // and 12 wanted, 28 remain. In frame mode everything is taken, as the reader keeps the
            // surplus.
            const size_t want = frames ? size_t(ready) : size_t(ready < wanted ? ready : wanted);
            std::vector<uint8_t> bytes(want);
            const ssize_t r = recv(fd, bytes.data(), want, 0);
            if (r > 0) {
                bytes.resize(size_t(r));
                // One read is returned even if it is shorter than wanted, so callers check the
                // length themselves.
                if (!frames) return bytes;
                wsReader.Feed(bytes.data(), bytes.size());
                continue;
            }
        }
        // The deadline is tested after the read attempt, so a timeout of 0 still makes one try.
        if (fd < 0 || NetworkMicros() >= end) break;
        ProcessAllServers();
        // Short waits, so a server of this same game gets its passes.
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 2);
    }
    // ProcessHandshake reads with a timeout of 0, where finding nothing is not logged as a
    // timeout.
    if (timeoutMs >= 1) g_LogConsole.Output("Socket(%d): Synchronous read timed out.\n", int(index));
    return out;
}

// Checks the greeting and sends the login block in return. Bytes already decoded can be passed in;
// with null it reads them itself.
bool brSocket::AnswerGreeting(int timeoutMs, const uint8_t* bytes, int length)
{
    // Declared outside the branch because bytes points into it until the comparison and the log
    // below are done.
    std::vector<uint8_t> read;
    if (!bytes) {
        read = ReadSync(timeoutMs, int(sizeof kGreetingText));
        bytes = read.data();
        length = int(read.size());
    }
    if (length != int(sizeof kGreetingText) || memcmp(bytes, kGreetingText, sizeof kGreetingText) != 0) {
        if (length <= 0) {
            g_LogConsole.Output("Process Handshake failed size %d expected %d returned NULL buffer\n", length, 18);
        } else {
            // Received bytes have no terminator of their own, so they are copied before being
            // printed, and the copy ends at the first zero byte.
            std::string text(reinterpret_cast<const char*>(bytes), size_t(length));
            text = text.c_str();
            g_LogConsole.Output("Process Handshake failed size %d expected %d returned %s\n", length, 18,
                                text.c_str());
        }
        return false;
    }
    uint8_t login[16];
    LoginBlock(login);
    // The login block is not a packet, so it goes without the packet header. A WebSocket send
    // counts the frame's own bytes as well, hence the test for more than 0 instead of exactly 16.
    if (type == kSocketWebSocket) return SendWebSocketFrame(login, 16, false) > 0;
    return Send(login, 16) == 16;
}

// Returns 0 when the upgrade failed and the socket was closed, 1 when it succeeded, and 2 when the
// runner greeting had come along with the reply and was answered too.
int brSocket::CheckWebSocketReply(int timeoutMs, bool wantRunnerHandshake)
{
    const int step = handshakeStep;
    // Borrowed for one read so that ReadSync does not decode the HTTP reply as frames, then
    // restored, since the blocking path arrives here with another step.
    handshakeStep = 4;
    std::vector<uint8_t> reply = ReadSync(timeoutMs, 65536);
    handshakeStep = step;
    const char* text = reinterpret_cast<const char*>(reply.data());
    if (reply.size() < 12 || memcmp(text, "HTTP/1.1 101", 12) != 0) {
        Close();
        return 0;
    }
    const std::string whole(text, reply.size());
    const size_t headerEnd = whole.find("\r\n\r\n");
    // The server must prove it read this request's key (RFC 6455 4.1).
    const std::string expected = WebSocketAcceptValue(wsKey);
    bool accepted = false;
    size_t line = 0;
    const size_t limit = headerEnd == std::string::npos ? whole.size() : headerEnd;
    while (line < limit) {
        size_t next = whole.find("\r\n", line);
        // Lines are cut at the end of the headers, so frame bytes that follow them are not parsed
        // as header text.
        if (next == std::string::npos || next > limit) next = limit;
        const std::string l = whole.substr(line, next - line);
        const size_t colon = l.find(':');
        // HTTP header names ignore case, but the Base64 value does not, so it is compared exactly
        // after surrounding spaces and tabs are trimmed.
        if (colon != std::string::npos && strcasecmp(l.substr(0, colon).c_str(), "Sec-WebSocket-Accept") == 0) {
            size_t v = colon + 1;
            while (v < l.size() && (l[v] == ' ' || l[v] == '\t')) ++v;
            size_t e = l.size();
            while (e > v && (l[e - 1] == ' ' || l[e - 1] == '\t')) --e;
            accepted = l.substr(v, e - v) == expected;
        }
        line = next + 2;
    }
    if (headerEnd == std::string::npos || !accepted) {
        // The reply must be whole and answer this key; anything else is not
        // a WebSocket server speaking to us.
        g_LogConsole.Output("Socket(%d): WebSocket reply without a valid Sec-WebSocket-Accept.\n", int(index));
        Close();
        return 0;
    }
    upgraded = true;
    // Bytes after the blank line are the server's first frames and would be lost if not handed to
    // the reader. With headerEnd at 125 and 149 bytes read, rest is 129 and 20 bytes are fed.
    const size_t rest = headerEnd + 4;
    if (rest >= reply.size()) return 1;
    wsReader.Feed(reply.data() + rest, reply.size() - rest);
    if (wantRunnerHandshake) {
        const uint8_t* payload = nullptr;
        size_t n = 0;
        int code = -1;
        // A frame that is still incomplete stays in the reader, and returning 1 sends the caller
        // on to wait for the rest of it.
        if (wsReader.Next(&payload, &n, &code) == WsEvent::kMessage && AnswerGreeting(0, payload, int(n))) return 2;
        return 1;
    }
    for (;;) {
        const uint8_t* payload = nullptr;
        size_t n = 0;
        int code = -1;
        if (wsReader.Next(&payload, &n, &code) != WsEvent::kMessage) break;
        ReceiveData(payload, n);
    }
    return 1;
}

// Returns 0 on success. In async mode 0 means that the handshake has been left to
// ProcessHandshake, not that it is done.
int ConnectWrap(brSocket* s, const char* host, int port, bool runnerHandshake)
{
    const int r = s->Connect(host, port);
    if (r != 0) {
        g_LogConsole.Output("Socket ConnectWrap failed error:%d\n", r);
        return r;
    }
    if (g_NetworkAsyncConnect) {
        s->handshakeAfterConnect = true;
        s->runnerHandshake = runnerHandshake;
        g_LogConsole.Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                            int(runnerHandshake), int(s->index));
        return 0;
    }
    int upgrade = 0;
    if (s->type == kSocketWebSocket) {
        s->SendWebSocketUpgrade(s->peerAddress);
        upgrade = s->CheckWebSocketReply(5000, runnerHandshake);
        // CheckWebSocketReply has already closed the socket when it returns 0, so there is no
        // Close here, unlike the later failures.
        if (upgrade == 0) {
            g_LogConsole.Output("Socket(%d): synchronous WebSocket handshake failed.\n", int(s->index));
            return -1;
        }
        g_LogConsole.Output("Socket(%d): synchronous WebSocket handshake completed.\n", int(s->index));
    }
    if (!runnerHandshake) return 0;
    // With upgrade at 2 the greeting has been consumed and answered; waiting for another would run
    // into the timeout.
    if (upgrade != 2 && !s->AnswerGreeting(5000, nullptr, 0)) {
        g_LogConsole.Output("Socket(%d): synchronous handshake step 1 failed.\n", int(s->index));
        s->Close();
        return -1;
    }
    g_LogConsole.Output("Socket(%d): synchronous handshake step 1 completed.\n", int(s->index));
    // Limited to 12 bytes so that, on a plain stream, data following the reply block is left for
    // normal receiving. This wait has its own 5000 ms, separate from those before it.
    const std::vector<uint8_t> reply = s->ReadSync(5000, 12);
    if (IsReplyBlock(reply, true)) {
        g_LogConsole.Output("ProcessQVSHandshakeData2 returning true %d\n", int(s->index));
        g_LogConsole.Output("Socket(%d): synchronous handshake step 2 completed.\n", int(s->index));
        return 0;
    }
    g_LogConsole.Output("Socket(%d): synchronous handshake step 2 failed.\n", int(s->index));
    s->Close();
    return -1;
}

// Advances one step per call and must be called again while it returns kHandshakePending. A plain
// stream goes 0, 1, 3; a WebSocket goes 0, 4, then 1 and 3, or straight to 3, and ends after 4
// without a runner handshake.
int brSocket::ProcessHandshake()
{
    const int64_t now = NetworkMicros();
    // Widened before multiplying: 3,000,000 ms becomes 3,000,000,000 microseconds, which does not
    // fit in a signed 32-bit integer.
    const bool expired = now - handshakeStart > int64_t(g_ConnectTimeoutMs) * 1000;
    auto timedOut = [&](const char* format) {
        g_LogConsole.Output(format, int(index), (long long)handshakeStart, (long long)now);
        Close();
        return kHandshakeFailed;
    };
    auto pending = [&] {
        g_LogConsole.Output("ProcessQVSHandshake returning QVS_HANDSHAKE_PENDING %d\n", int(index));
        return kHandshakePending;
    };
    switch (handshakeStep) {
    case 0:
        handshakeStart = now;
        if (type == kSocketWebSocket) {
            g_LogConsole.Output("Starting WebSocket handshake for socket(%d) at t=%lld\n", int(index), (long long)now);
            SendWebSocketUpgrade(peerAddress);
            handshakeStep = 4;
            return pending();
        }
        if (!runnerHandshake) {
            g_LogConsole.Output("ProcessQVSHandshake shouldn't happen %d\n", int(index));
            return kHandshakeDone;
        }
        g_LogConsole.Output("Starting QVS handshake for socket(%d) at t=%lld\n", int(index), (long long)now);
        handshakeStep = 1;
        return pending();
    case 1: {
        // On a WebSocket the greeting arrives as a frame.
        const int need = type == kSocketWebSocket ? 2 + int(sizeof kGreetingText) : int(sizeof kGreetingText);
        // Bytes held in the reader count too, because the greeting may have arrived with the
        // upgrade reply and left the socket empty. Expiry matters only while data is lacking, so a
        // late greeting that is present is still processed.
        if (BytesAvailable() < need && wsReader.Held() == 0) {
            if (expired) return timedOut("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n");
            return pending();
        }
        if (!AnswerGreeting(0, nullptr, 0)) {
            g_LogConsole.Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", int(index));
            Close();
            return kHandshakeFailed;
        }
        g_LogConsole.Output("Socket(%d): Handshake step 1 completed.\n", int(index));
        // The clock restarts with each step, so the timeout limits single steps. At 10000 ms,
        // steps 4, 1 and 3 may together wait about 30 seconds.
        handshakeStart = now;
        handshakeStep = 3;
        return pending();
    }
    case 3: {
        const int ready = BytesAvailable();
        g_LogConsole.Output("Socket(%d): Waiting for handshake step 2 (have %d, need %d)\n", int(index), ready, 12);
        if (ready < 12 && wsReader.Held() == 0) {
            if (expired) return timedOut("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n");
            return pending();
        }
        if (IsReplyBlock(ReadSync(0, 12), true)) {
            g_LogConsole.Output("ProcessQVSHandshakeData2 returning true %d\n", int(index));
            g_LogConsole.Output("Socket(%d): Handshake completed.\n", int(index));
            return kHandshakeDone;
        }
        g_LogConsole.Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", int(index));
        Close();
        return kHandshakeFailed;
    }
    case 4: {
        const int ready = BytesAvailable();
        g_LogConsole.Output("Socket(%d): Waiting for websocket handshake (have %d, need %d)\n", int(index), ready, 13);
        if (ready < 13) {
            if (expired) return timedOut("Socket(%d): WebSocket handshake expired (start=%lld, now=%lld).\n");
            return pending();
        }
        const int r = CheckWebSocketReply(0, runnerHandshake);
        if (r == 0) return kHandshakeFailed;
        g_LogConsole.Output("Socket(%d): WebSocket handshake completed.\n", int(index));
        if (!runnerHandshake) return kHandshakeDone;
        handshakeStart = now;
        // The greeting was already answered during the upgrade check, so step 1 is skipped;
        // waiting there for a second one would end in a timeout.
        if (r == 2) {
            g_LogConsole.Output("Socket(%d): Handshake step 1 completed (was after WS handshake).\n", int(index));
            handshakeStep = 3;
        } else {
            handshakeStep = 1;
        }
        return pending();
    }
    default:
        return kHandshakeFailed;
    }
}
