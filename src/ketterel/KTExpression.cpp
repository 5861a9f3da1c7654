/*
 * Builds the nodes of a script's syntax tree and takes the tree down without deep recursion. The
 * factories pass their arguments on to the constructors, and a parent works out its depth from its
 * children, so a tree is made from the leaves up. On destruction a parent hands its children to
 * releaseChild or releaseChildren. The first such call on a thread opens a queue and drains it in
 * a loop; destructors run by that loop find the queue through pendingReleases and add to it.
 */
#include "KTExpression.h"

#include <algorithm>
#include <utility>

namespace {

// While a tree is being released, the children of the nodes being destroyed are queued here instead
// of being released from inside their parent's destructor.
thread_local KTExpressionList *pendingReleases = nullptr;

// Destroys the queued nodes one at a time, last first. Take a parent with children A and B, where
// A has a child C: the queue starts as A, B; B goes, then A, whose destructor queues C, and the
// loop ends after C. However deep the tree is, node destructors do not pile up on the stack with
// its depth.
void drain(KTExpressionList &queue)
{
    pendingReleases = &queue;
    while (!queue.empty()) {
        // The node leaves the queue before it is destroyed, because its destructor may push
        // children onto this same queue. Popping afterwards would remove one of those children
        // instead of the node.
        KTExpressionPtr node = std::move(queue.back());
        queue.pop_back();
        // Only the last owner destroys the node. If something else still shares it, this drops one
        // reference and its children are not queued.
        node.reset();
    }
    // The queue is a local of the caller, so the pointer has to be cleared before that goes out of
    // scope. Null is the right value to restore, since drain is entered only while no release is
    // under way on the thread.
    pendingReleases = nullptr;
}

} // namespace

KTExpression::KTExpression(KTLocation location, std::uint32_t depth) : location_(location), depth_(depth) { }

KTExpression::~KTExpression() = default;

std::uint32_t KTExpression::depthOver(const KTExpressionList &expressions)
{
    // An empty list, or one with only null children, gives 0.
    std::uint32_t depth = 0;
    for (const KTExpressionPtr &expression : expressions)
        depth = std::max(depth, depthOver(expression));
    return depth;
}

std::uint32_t KTExpression::depthOver(const KTExpressionPtr &expression)
{
    // A missing child counts as 0, so constructors can write 1 + depthOver(child) without a null
    // check.
    return expression ? expression->depth() : 0;
}

void KTExpression::releaseChildren(KTExpressionList &children)
{
    // A release is already under way further up this thread's stack. Handing the children over
    // lets this destructor finish at once, and the drain loop reaches them later.
    if (pendingReleases) {
        for (KTExpressionPtr &child : children) {
            if (child)
                pendingReleases->push_back(std::move(child));
        }
        children.clear();
        return;
    }
    // This is the first release on the thread, so the whole list becomes the queue. It may contain
    // nulls; resetting an empty pointer does nothing.
    KTExpressionList queue = std::move(children);
    children.clear();
    drain(queue);
}

void KTExpression::releaseChild(KTExpressionPtr &child)
{
    if (!child)
        return;
    if (pendingReleases) {
        pendingReleases->push_back(std::move(child));
        return;
    }
    // A single child also gets a queue, so a long chain of one-child nodes is taken down by the
    // loop and not by destructors calling each other.
    KTExpressionList queue;
    queue.push_back(std::move(child));
    drain(queue);
}

// ---------------------------------------------------------------------------------------------------

KTEnvironementExpression::KTEnvironementExpression(KTLocation location) : KTExpression(location) { }

KTIdentifierExpression::KTIdentifierExpression(QString identifier, KTLocation location)
    : KTExpression(location), identifier_(std::move(identifier))
{ }

KTConstantExpression::KTConstantExpression(KTConstantValue value, KTLocation location)
    : KTExpression(location), value_(std::move(value))
{ }

// The base class is initialised before the members, so the depths are read while receiver and
// arguments still hold their nodes. A receiver of depth 3 with arguments of depths 1 and 5 gives 1
// + 5 = 6.
KTInvocationExpression::KTInvocationExpression(QString selector, KTExpressionPtr receiver, KTExpressionList arguments,
                                               bool safe, KTLocation location)
    : KTExpression(location, 1 + std::max(depthOver(receiver), depthOver(arguments))), selector_(std::move(selector)),
      arguments_(std::move(arguments)), receiver_(std::move(receiver)), safe_(safe)
{ }

// When this node starts the release, the receiver's subtree is released before the arguments are
// touched; within a running release both calls only queue. They have to happen in the destructor
// body, since the members' own destructors would otherwise release the nodes recursively.
KTInvocationExpression::~KTInvocationExpression()
{
    releaseChild(receiver_);
    releaseChildren(arguments_);
}

// The optional is stored as it came, so a closure with no formal argument list stays distinct from
// one with an empty list. A null body gives depth 1.
KTClosureExpression::KTClosureExpression(std::optional<QStringList> formalArguments, KTExpressionPtr body,
                                         KTLocation location)
    : KTExpression(location, 1 + depthOver(body)), formalArguments_(std::move(formalArguments)), body_(std::move(body))
{ }

KTClosureExpression::~KTClosureExpression() { releaseChild(body_); }

KTIndexSetExpression::KTIndexSetExpression(KTExpressionList expressions, KTLocation location)
    : KTExpression(location, 1 + depthOver(expressions)), expressions_(std::move(expressions))
{ }

KTIndexSetExpression::~KTIndexSetExpression() { releaseChildren(expressions_); }

// The object is a constant value and not a node, so the depth comes from the expressions alone.
KTArrayExpression::KTArrayExpression(KTConstantValue object, QString selector, KTExpressionList expressions,
                                     KTLocation location)
    : KTExpression(location, 1 + depthOver(expressions)), object_(std::move(object)), selector_(std::move(selector)),
      expressions_(std::move(expressions))
{ }

KTArrayExpression::~KTArrayExpression() { releaseChildren(expressions_); }

// The identifiers share one expression, so their number does not affect the depth.
KTAssignmentExpression::KTAssignmentExpression(QStringList identifiers, KTExpressionPtr expression, KTLocation location)
    : KTExpression(location, 1 + depthOver(expression)), identifiers_(std::move(identifiers)),
      expression_(std::move(expression))
{ }

KTAssignmentExpression::~KTAssignmentExpression() { releaseChild(expression_); }

KTSimpleAssignmentExpression::KTSimpleAssignmentExpression(QString identifier, KTExpressionPtr expression,
                                                           KTLocation location)
    : KTExpression(location, 1 + depthOver(expression)), identifier_(std::move(identifier)),
      expression_(std::move(expression))
{ }

KTSimpleAssignmentExpression::~KTSimpleAssignmentExpression() { releaseChild(expression_); }

// Members of a sequence sit side by side, so length adds no depth: 1000 expressions of depth 2
// make a sequence of depth 3.
KTSequenceExpression::KTSequenceExpression(KTExpressionList expressions, KTLocation location)
    : KTExpression(location, 1 + depthOver(expressions)), expressions_(std::move(expressions))
{ }

KTSequenceExpression::~KTSequenceExpression() { releaseChildren(expressions_); }

// ---------------------------------------------------------------------------------------------------
// Factories

std::shared_ptr<KTEnvironementExpression> KTExpression::environmentExpressionWithLocation(KTLocation location)
{
    return std::make_shared<KTEnvironementExpression>(location);
}

std::shared_ptr<KTIndexSetExpression> KTExpression::indexSetExpressionWithExpressions(KTExpressionList expressions,
                                                                                      KTLocation location)
{
    // Children are taken by value and moved on into the node, so a caller that moves its list in
    // gives up its references and leaves the node's as the ones that count.
    return std::make_shared<KTIndexSetExpression>(std::move(expressions), location);
}

std::shared_ptr<KTSequenceExpression> KTExpression::sequenceExpressionWithExpressions(KTExpressionList expressions,
                                                                                      KTLocation location)
{
    return std::make_shared<KTSequenceExpression>(std::move(expressions), location);
}

std::shared_ptr<KTAssignmentExpression> KTExpression::assignmentExpressionWithIdentifiers(QStringList identifiers,
                                                                                          KTExpressionPtr expression,
                                                                                          KTLocation location)
{
    return std::make_shared<KTAssignmentExpression>(std::move(identifiers), std::move(expression), location);
}

std::shared_ptr<KTSimpleAssignmentExpression> KTExpression::assignmentExpressionWithIdentifier(
    QString identifier, KTExpressionPtr expression, KTLocation location)
{
    return std::make_shared<KTSimpleAssignmentExpression>(std::move(identifier), std::move(expression), location);
}

std::shared_ptr<KTArrayExpression> KTExpression::arrayExpressionObject(KTConstantValue object, QString selector,
                                                                       KTExpressionList expressions,
                                                                       KTLocation location)
{
    return std::make_shared<KTArrayExpression>(std::move(object), std::move(selector), std::move(expressions),
                                               location);
}

std::shared_ptr<KTClosureExpression> KTExpression::closureExpressionFormalArguments(
    std::optional<QStringList> formalArguments, KTExpressionPtr body, KTLocation location)
{
    return std::make_shared<KTClosureExpression>(std::move(formalArguments), std::move(body), location);
}

std::shared_ptr<KTConstantExpression> KTExpression::constantExpressionWithValue(KTConstantValue value,
                                                                                KTLocation location)
{
    return std::make_shared<KTConstantExpression>(std::move(value), location);
}

std::shared_ptr<KTIdentifierExpression> KTExpression::expressionWithIdentifier(QString identifier, KTLocation location)
{
    return std::make_shared<KTIdentifierExpression>(std::move(identifier), location);
}

std::shared_ptr<KTInvocationExpression> KTExpression::invocationWithSelector(QString selector, KTExpressionPtr receiver,
                                                                             KTExpressionList arguments,
                                                                             KTLocation location)
{
    // The short form passes false for the safe flag, which the node only stores here.
    return invocationWithSelector(std::move(selector), std::move(receiver), std::move(arguments), false, location);
}

std::shared_ptr<KTInvocationExpression> KTExpression::invocationWithSelector(QString selector, KTExpressionPtr receiver,
                                                                             KTExpressionList arguments, bool safe,
                                                                             KTLocation location)
{
    return std::make_shared<KTInvocationExpression>(std::move(selector), std::move(receiver), std::move(arguments),
                                                    safe, location);
}

std::shared_ptr<KTInvocationExpression> KTExpression::binaryExpressionWithSelector(QString selector,
                                                                                   KTExpressionPtr leftExpression,
                                                                                   KTExpressionPtr rightExpression,
                                                                                   KTLocation location)
{
    // A binary operation is an ordinary invocation, with the left operand as receiver and the
    // right one as the only argument. Operands of depths 2 and 4 give a node of depth 5. A chain
    // nested through its left operands gains a level for each operator, and such trees are where
    // releasing through the queue matters.
    KTExpressionList arguments;
    arguments.push_back(std::move(rightExpression));
    return invocationWithSelector(std::move(selector), std::move(leftExpression), std::move(arguments), false,
                                  location);
}
