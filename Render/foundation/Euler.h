// Rotation angles in radians about x, y and z with a rotation order.
#pragma once

namespace Quorvane {
namespace Core {

class Mat4;
class Quaternion;

class Euler {
public:
    // The rotation matrix of the angles, acting on column vectors.
    enum RotationOrder {
        kRotationOrderNone = 0,
        kRotationOrderXyz = 1,  // Rx * Ry * Rz
        kRotationOrderYzx = 2,  // Ry * Rz * Rx
        kRotationOrderZxy = 3,  // Rz * Rx * Ry
        kRotationOrderXzy = 4,  // Rx * Rz * Ry
        kRotationOrderYxz = 5,  // Ry * Rx * Rz
        kRotationOrderZyx = 6,  // Rz * Ry * Rx
    };

    static constexpr RotationOrder mDefaultOrder = kRotationOrderXyz;

    Euler();
    Euler(float x, float y, float z, RotationOrder order = mDefaultOrder);
    Euler(const Euler& other) = default;
    Euler& operator=(const Euler& other) = default;

    // kRotationOrderNone keeps the current order.
    void set(float x, float y, float z, RotationOrder order = kRotationOrderNone);
    // Angles within 1e-6 each and the same order.
    bool operator==(const Euler& e) const;

    // Angles from the rotation part of m; kRotationOrderNone uses the current order.
    void setWithMat4(const Mat4& m, RotationOrder order = kRotationOrderNone);
    void setWithQuaternion(const Quaternion& q, RotationOrder order = kRotationOrderNone);

    float x;
    float y;
    float z;
    RotationOrder order;
};

}  // namespace Core
}  // namespace Quorvane
