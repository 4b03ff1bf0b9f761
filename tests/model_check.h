#pragma once

#include <QAbstractItemModelTester>

#include <memory>

// A model of ours under Qt's model tester for its whole life: every insert,
// remove, change and reset it announces is held against what it reports
// before and after, and a mismatch fails the running test. The video
// catalogue's grid lines are checked with it.
template <typename Model>
class Checked : public Model
{
public:
    template <typename... Args>
    explicit Checked(Args &&...args)
        : Model(std::forward<Args>(args)...)
    {
        if constexpr (requires(Model &m) { m.lines(); })
            _linesTester = std::make_unique<QAbstractItemModelTester>(this->lines(), kMode);
    }

private:
    static constexpr auto kMode = QAbstractItemModelTester::FailureReportingMode::QtTest;
    QAbstractItemModelTester _tester{this, kMode};
    std::unique_ptr<QAbstractItemModelTester> _linesTester;
};
