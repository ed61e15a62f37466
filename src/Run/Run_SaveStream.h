// A growing byte stream with the typed little-endian access that save games
// use. Reads past the end give zero and set the stream's failure flag.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Conversion.h"

class SaveStream : public IBuffer {
public:
    SaveStream() = default;
    explicit SaveStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    void Write(int32_t type, const RValue* value) override;
    void Read(int32_t type, RValue* value) override;
    void WriteString(const char* text) override;
    const char* ReadString() override;
    bool Exhausted() const override { return m_pos >= m_bytes.size(); }

    void PutS32(int32_t v);
    void PutU32(uint32_t v);
    void PutF32(float v);
    void PutF64(double v);
    int32_t GetS32();
    uint32_t GetU32();
    float GetF32();
    double GetF64();
    // Booleans are s32 1 or 0; read back as true above 0.5.
    void PutBool(bool v) { PutS32(v ? 1 : 0); }
    bool GetBool() { return GetS32() > 0; }
    std::string GetString();

    bool Failed() const { return m_failed; }
    size_t Position() const { return m_pos; }
    void Seek(size_t pos) { m_pos = pos; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    void Put(const void* p, size_t n);
    bool Get(void* p, size_t n);

    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
    std::string m_text;
};
