// Shared by the tests of the audio downloads: requests whose replies stream a
// WAV file through the connection's output pump, and small WAV files.
#pragma once
#include "core/file.h"
#include "net/tcp_connection.h"
#include "tests/rest/rest_test_util.h"
#include "web/http_request.h"
#include <string>

class audio_reply_test : public rest_test {
protected:
    // The request, then the pump until the reply is complete.
    rest_response fetch(const std::string& method, const std::string& target, const std::string& extra = "") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!cookie.empty()) request += "Cookie: session=" + cookie + "\r\n";
        request += extra + "Content-Length: 0\r\n\r\n";
        connection().dispatch(str(request.data(), int(request.size())));
        std::string raw;
        size_t need = std::string::npos;
        for (int round = 0; round < 100000; round++) {
            tcp_connections_send_deferred();
            http_request* c = http_request_find(id);
            if (c) {
                c->flush();
                if (c->wav_streaming() && !c->tcp.socket.has_pending_output()) c->send_pending_output();
            }
            pollfd p{client, POLLIN, 0};
            while (poll(&p, 1, raw.empty() ? 5 : 0) == 1) {
                char buffer[65536];
                ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                raw.append(buffer, size_t(n));
            }
            size_t end = raw.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                size_t at = raw.find("Content-Length: ");
                need = end + 4 + (at < end ? std::stoul(raw.substr(at + 16)) : 0);
            }
            if (need != std::string::npos && raw.size() >= need) break;
            if (round > 400 && raw.empty()) break;
        }
        rest_response r;
        size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) return r;
        r.head = raw.substr(0, end + 4);
        r.body = raw.substr(end + 4);
        size_t sp1 = raw.find(' '), sp2 = raw.find(' ', sp1 + 1), eol = raw.find("\r\n");
        r.status = std::stoi(raw.substr(sp1 + 1, sp2 - sp1 - 1));
        r.reason = raw.substr(sp2 + 1, eol - sp2 - 1);
        return r;
    }
    static std::string header_of(const rest_response& r, const std::string& name) {
        size_t at = r.head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        size_t start = at + 4 + name.size();
        return r.head.substr(start, r.head.find("\r\n", start) - start);
    }

    // A WAV file of the format tag with that many data bytes (a ramp).
    static std::string wav_bytes(int tag, int channels, size_t data_size) {
        std::string h = "RIFF";
        auto put32 = [&h](uint32_t v) {
            for (int i = 0; i < 4; i++) h.push_back(char((v >> (8 * i)) & 0xFF));
        };
        auto put16 = [&h](uint16_t v) {
            h.push_back(char(v & 0xFF));
            h.push_back(char(v >> 8));
        };
        bool gsm = tag == 49;
        put32(uint32_t(36 + data_size));
        h += "WAVEfmt ";
        put32(16);
        put16(uint16_t(tag));
        put16(uint16_t(channels));
        put32(8000);
        put32(gsm ? 1625 : 8000 * uint32_t(channels) * (tag == 1 ? 2 : 1));
        put16(uint16_t(gsm ? 65 : channels * (tag == 1 ? 2 : 1)));
        put16(uint16_t(gsm ? 0 : tag == 1 ? 16 : 8));
        h += "data";
        put32(uint32_t(data_size));
        std::string data(data_size, '\0');
        for (size_t i = 0; i < data_size; i++) data[i] = char((i * 7) & 0xFF);
        return h + data;
    }
    static std::string write_wav(const std::string& name, const std::string& bytes) {
        str path(name.c_str());
        make_parent_directories(path);
        EXPECT_TRUE(write_file(str(bytes.data(), int(bytes.size())), path));
        return name;
    }
};
