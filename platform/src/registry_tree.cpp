// The key tree every store holds: keys and values found by name as Windows does.
#include <algorithm>

#include "registry_internal.h"

namespace plat {
namespace reg {

// Finds and adds keys and values in a tree of nodes, and turns backslash paths into the parts used
// to walk it. Names match without regard to ASCII case but keep the spelling they were first
// stored with. Lookups scan in insertion order and create nothing; only AddChild and SetValue grow
// the tree.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        c = LowerAscii(c);
    return r;
}

bool SameName(const std::string& a, const std::string& b) {
    // The size test must come first, since std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

RNODE* RNODE::Child(const std::string& strKey) {
    for (auto& k : kids)
        if (SameName(k->strName, strKey))
            return k.get();
    return nullptr;
}

const RNODE* RNODE::Child(const std::string& strKey) const {
    return const_cast<RNODE*>(this)->Child(strKey);
}

// Adding SOFTWARE after Software returns the first node, name unchanged. Nodes are allocated one
// by one, so pointers to them survive later additions.
RNODE* RNODE::AddChild(const std::string& strKey) {
    if (RNODE* p = Child(strKey))
        return p;
    kids.push_back(std::make_unique<RNODE>());
    kids.back()->strName = strKey;
    return kids.back().get();
}

RVAL* RNODE::Value(const std::string& strValue) {
    for (auto& v : values)
        if (SameName(v.strName, strValue))
            return &v;
    return nullptr;
}

const RVAL* RNODE::Value(const std::string& strValue) const {
    return const_cast<RNODE*>(this)->Value(strValue);
}

RVAL* RNODE::SetValue(const std::string& strValue, DWORD dwType, const std::string& data) {
    if (RVAL* p = Value(strValue)) {
        p->dwType = dwType;
        p->data = data;
        return p;
    }
    values.push_back(RVAL{strValue, dwType, data, {}});
    return &values.back();
}

std::unique_ptr<RNODE> RNODE::Clone() const {
    auto p = std::make_unique<RNODE>();
    p->strName = strName;
    p->values = values;
    p->rawBefore = rawBefore;
    p->rawEnd = rawEnd;
    p->kids.reserve(kids.size());
    for (const auto& k : kids)
        p->kids.push_back(k->Clone());
    return p;
}

std::vector<std::string> SplitPath(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\') {
            if (!cur.empty())
                parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

bool ValidKeyName(const std::string& s) {
    if (s.empty() || s.size() > 255)
        return false;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative and get
    // refused.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

const RNODE* Find(const RNODE& root, const std::vector<std::string>& path) {
    const RNODE* p = &root;
    for (auto& s : path) {
        p = p->Child(s);
        if (!p)
            return nullptr;
    }
    return p;
}

RNODE* Find(RNODE& root, const std::vector<std::string>& path) {
    // The cast to const picks the other overload; without it this would call itself forever.
    // Dropping const again is allowed because root came in non-const.
    return const_cast<RNODE*>(Find(static_cast<const RNODE&>(root), path));
}

}  // namespace reg
}  // namespace plat
