// The self argument of a method of a class with the plain type metaclass.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace tavrin {

// self of a method of the classes that keep the plain type metaclass (the
// file classes, Dictionary): the record that __init__ built. That metaclass
// does not check that __init__ ran; pybind11 would then hand a method raw,
// unconstructed memory for self. The caster refuses such an object instead,
// and an object of another type (a method called through its class) with a
// TypeError of its own: pybind11's would repeat every argument of the call.
template <typename T>
struct Built {
    T* object = nullptr;
};

}  // namespace tavrin

namespace pybind11::detail {

template <typename T>
struct type_caster<tavrin::Built<T>> {
    PYBIND11_TYPE_CASTER(tavrin::Built<T>, make_caster<T>::name);

    bool load(handle src, bool /*convert*/) {
        const type_info* info = get_type_info(typeid(T));
        if (info == nullptr) return false;
        if (!PyObject_TypeCheck(src.ptr(), info->type)) {
            throw type_error(std::string("self must be a ") + info->type->tp_name + ", not " +
                             Py_TYPE(src.ptr())->tp_name);
        }
        const value_and_holder built = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(info, false);
        if (!built || !built.holder_constructed()) {
            throw type_error(std::string(info->type->tp_name) +
                             ".__init__() was not called (a subclass's __init__ must call super().__init__())");
        }
        value.object = built.template value_ptr<T>();
        return true;
    }
};

}  // namespace pybind11::detail
