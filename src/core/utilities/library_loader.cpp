#include "utilities/library_loader.h"

namespace varnok {

LibraryLoader::LibraryLoader(const QString &name, int majorVersion)
{
    m_library.setFileNameAndVersion(name, majorVersion);
    m_ok = m_library.load();
    if (!m_ok)
        m_error = m_library.errorString();
}

} // namespace varnok
