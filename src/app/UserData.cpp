#include "app/UserData.h"

#include <cstring>

#include "app/PlayerLink.h"

void CUserData::Clear() {
    m_records.clear();
    m_blob.clear();
    m_nCount = 0;
}

bool CUserData::Query(CPlayerLink* player, int index, std::mutex* lock) {
    std::unique_lock<std::mutex> held;
    if (lock) held = std::unique_lock<std::mutex>(*lock);
    Clear();
    if (!player || index < 0 || player->GetUserData(index, &m_records, &m_blob) != 0) {
        Clear();
        return false;
    }
    m_nCount = int(m_records.size() / 12);
    m_records.resize(size_t(m_nCount) * 12);  // a cut last record is no record
    return !m_records.empty() && !m_blob.empty();
}

CUserData::Span CUserData::GetRecordData(int i) const {
    if (m_blob.empty() || i < 0 || i >= m_nCount) return {};
    uint32_t offset = 0, length = 0;
    std::memcpy(&offset, m_records.data() + size_t(i) * 12 + 4, 4);
    std::memcpy(&length, m_records.data() + size_t(i) * 12 + 8, 4);
    if (offset > m_blob.size() || length > m_blob.size() - offset) return {};
    return Span{m_blob.data() + offset, length};
}
