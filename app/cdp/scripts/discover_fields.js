(function () {
    'use strict';
    /* inputs */
    if (location.origin !== expectedOrigin) {
        throw new Error('The tab no longer shows the practice system');
    }
    var scope = document.querySelector('.tab-pane.active') || document;
    var records = [];
    var seen = new Set();
    // Positions among siblings, worked out once per parent: a form of thousands of fields must
    // not walk its siblings again for every field.
    var positions = new WeakMap();
    var labelsFor = new Map();
    var labelIn = new Map();
    var headingIn = new Map();
    document.querySelectorAll('label[for]').forEach(function (label) {
        var key = label.getAttribute('for');
        if (!labelsFor.has(key)) {
            labelsFor.set(key, label);
        }
    });
    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }
    function escapeIdent(value) {
        return window.CSS && CSS.escape ? CSS.escape(value) : value;
    }
    function position(node) {
        var parent = node.parentElement;
        if (!parent) {
            return {index: 1, count: 1};
        }
        var known = positions.get(parent);
        if (!known) {
            known = new Map();
            var children = parent.children;
            for (var i = 0; i < children.length; ++i) {
                known.set(children[i], i + 1);
            }
            known.count = children.length;
            positions.set(parent, known);
        }
        return {index: known.get(node), count: known.count};
    }
    function getCssSelector(element) {
        if (element.id) {
            return '#' + escapeIdent(element.id);
        }
        var parts = [];
        var node = element;
        while (node && node.nodeType === Node.ELEMENT_NODE) {
            var part;
            if (node.id) {
                parts.unshift('#' + escapeIdent(node.id));
                break;
            }
            part = node.tagName.toLowerCase();
            var classes = text(node.getAttribute('class')).split(' ').filter(function (name) {
                return name.trim() !== '';
            });
            if (classes.length) {
                part += '.' + classes.map(escapeIdent).join('.');
            }
            var place = position(node);
            if (place.count > 1) {
                part += ':nth-child(' + place.index + ')';
            }
            parts.unshift(part);
            node = node.parentElement;
        }
        return parts.join(' > ');
    }
    function firstLabel(ancestor, element) {
        if (!labelIn.has(ancestor)) {
            labelIn.set(ancestor, Array.prototype.slice.call(ancestor.querySelectorAll('label'), 0, 2));
        }
        var labels = labelIn.get(ancestor);
        for (var i = 0; i < labels.length; ++i) {
            if (labels[i] !== element) {
                return labels[i];
            }
        }
        return null;
    }
    function heading(ancestor) {
        if (!headingIn.has(ancestor)) {
            var found = '';
            var headings = ancestor.querySelectorAll('h1, h2, h3, h4, h5, h6');
            for (var i = 0; i < headings.length; ++i) {
                var candidate = text(headings[i].textContent).trim();
                if (candidate && candidate.length < 100) {
                    found = candidate;
                    break;
                }
            }
            headingIn.set(ancestor, found);
        }
        return headingIn.get(ancestor);
    }
    function getNearbyLabel(element) {
        if (element.id && labelsFor.has(element.id)) {
            return text(labelsFor.get(element.id).textContent).trim();
        }
        var ancestor = element.parentElement;
        for (var level = 0; level < 3 && ancestor; ++level, ancestor = ancestor.parentElement) {
            var label = firstLabel(ancestor, element);
            if (label) {
                return text(label.textContent).trim();
            }
        }
        ancestor = element.parentElement;
        for (var up = 0; up < 5 && ancestor; ++up, ancestor = ancestor.parentElement) {
            var found = heading(ancestor);
            if (found) {
                return found;
            }
        }
        return '';
    }
    function decodeHtml(html) {
        var scratch = document.createElement('textarea');
        scratch.innerHTML = html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, '');
        return scratch.value;
    }
    function isPassword(element) {
        return element.tagName === 'INPUT' && text(element.type).toLowerCase() === 'password';
    }
    function getCurrentValue(element) {
        if (isPassword(element)) {
            return '';
        }
        if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
            return text(element.value);
        }
        if (element.hasAttribute('contenteditable') || element.hasAttribute('editable-text')) {
            return decodeHtml(element.innerHTML);
        }
        return text(element.textContent).trim() || text(element.innerText).trim();
    }
    function base(element, type, inputType, selector, index) {
        var nearby = getNearbyLabel(element);
        var ngModel = text(element.getAttribute('ng-model'));
        return {
            type: type,
            inputType: inputType,
            selector: selector,
            name: '',
            placeholder: '',
            value: '',
            currentText: getCurrentValue(element),
            label: text(element.getAttribute('aria-label')) || nearby,
            nearbyLabel: nearby,
            ngModel: ngModel,
            editable: text(element.getAttribute('editable-text')),
            isEditable: false,
            isXEditable: ngModel.indexOf('$parent.$data') !== -1,
            readOnly: false,
            disabled: false,
            fieldIndex: index
        };
    }
    function add(record) {
        records.push(record);
        seen.add(record.selector);
    }
    scope.querySelectorAll('input').forEach(function (element, index) {
        var record = base(element, 'INPUT', text(element.type) || 'text', getCssSelector(element), index);
        record.name = text(element.name);
        record.placeholder = text(element.placeholder);
        record.value = isPassword(element) ? '' : text(element.value);
        record.readOnly = !!element.readOnly;
        record.disabled = !!element.disabled;
        record.isEditable = !element.readOnly && !element.disabled;
        add(record);
    });
    scope.querySelectorAll('textarea').forEach(function (element, index) {
        var record = base(element, 'TEXTAREA', 'textarea', getCssSelector(element), index);
        record.name = text(element.name);
        record.placeholder = text(element.placeholder);
        record.value = text(element.value);
        record.readOnly = !!element.readOnly;
        record.disabled = !!element.disabled;
        record.isEditable = !element.readOnly && !element.disabled;
        add(record);
    });
    scope.querySelectorAll('[contenteditable="true"], div[editable-text], span[editable-text]').forEach(function (element, index) {
        var record = base(element, 'CONTENTEDITABLE', 'contenteditable', getCssSelector(element), index);
        record.name = text(element.getAttribute('name'));
        record.placeholder = text(element.getAttribute('placeholder'));
        record.value = text(element.textContent);
        record.isEditable = element.getAttribute('contenteditable') === 'true' || element.hasAttribute('editable-text');
        add(record);
    });
    scope.querySelectorAll('.editable, .editable-click, .editable-wrap input').forEach(function (element) {
        var selector = getCssSelector(element);
        if (seen.has(selector)) {
            return;
        }
        var record = base(element, element.tagName, text(element.type) || 'editable', selector, records.length);
        record.name = text(element.name);
        record.placeholder = text(element.placeholder);
        record.value = isPassword(element) ? '' : text(element.value) || text(element.textContent);
        record.readOnly = !!element.readOnly;
        record.disabled = !!element.disabled;
        record.isEditable = !element.readOnly && !element.disabled &&
            (element.hasAttribute('contenteditable') || element.hasAttribute('editable-text') || element.classList.contains('editable'));
        add(record);
    });
    return records;
})()
