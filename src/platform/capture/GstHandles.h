#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

// Owning handles for GStreamer objects, so that every path releases them.
namespace platform::gsthandle {

struct ObjectUnref {
    void operator()(gpointer p) const { if (p) gst_object_unref(p); }
};
struct CapsUnref {
    void operator()(GstCaps* p) const { if (p) gst_caps_unref(p); }
};
struct StructureFree {
    void operator()(GstStructure* p) const { if (p) gst_structure_free(p); }
};
struct SampleUnref {
    void operator()(GstSample* p) const { if (p) gst_sample_unref(p); }
};

template <class T> using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = ObjectPtr<GstElement>;
using DevicePtr = ObjectPtr<GstDevice>;
using PadPtr = ObjectPtr<GstPad>;
using BusPtr = ObjectPtr<GstBus>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

// Takes a new element from a factory, sinking its floating reference.
inline ElementPtr MakeElement(const char* factory, const char* name)
{
    GstElement* e = gst_element_factory_make(factory, name);
    if (e)
        gst_object_ref_sink(e);
    return ElementPtr(e);
}

inline std::string GStr(gchar* owned)
{
    std::string s = owned ? owned : "";
    g_free(owned);
    return s;
}

} // namespace platform::gsthandle
