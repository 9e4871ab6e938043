// LVector<T>: the library's growable array, a standard vector whose subscript checks the index.
#pragma once

#include <stdexcept>
#include <vector>

// Thrown by a subscript that is not below the element count.
inline constexpr const char* kInvalidVectorSubscript = "invalid LVector<T> subscript";

template <class T>
class LVector : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  using typename std::vector<T>::size_type;
  using typename std::vector<T>::reference;
  using typename std::vector<T>::const_reference;

  reference operator[](size_type index) {
    if (index >= this->size()) throw std::out_of_range(kInvalidVectorSubscript);
    return std::vector<T>::operator[](index);
  }
  const_reference operator[](size_type index) const {
    if (index >= this->size()) throw std::out_of_range(kInvalidVectorSubscript);
    return std::vector<T>::operator[](index);
  }
};
