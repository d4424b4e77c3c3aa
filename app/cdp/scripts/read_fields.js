(function () {
    'use strict';
    /* inputs */
    if (location.origin !== expectedOrigin) {
        throw new Error('The tab no longer shows the practice system');
    }
    var xEditableScope = '.editable-container, .editable-wrap, .form-group';
    function find(target) {
        if (typeof target === 'string') {
            return document.querySelector(target);
        }
        var element = null;
        if (target.stableSelector && target.stableSelector !== target.selector) {
            element = document.querySelector(target.stableSelector);
            if (element) {
                console.log('[CDP] Found element with stable selector: ' + target.stableSelector);
            }
        }
        if (!element && target.selector) {
            element = document.querySelector(target.selector);
        }
        return element;
    }
    function text(value) {
        return value === undefined || value === null ? '' : String(value);
    }
    function readXEditable(element) {
        var value = text(element.value);
        if (value) {
            return value;
        }
        var holder = element.closest(xEditableScope);
        var shown = holder && holder.querySelector('.editable-value, .editable-text, span:not(.editable-clear-x)');
        if (shown && shown.textContent) {
            return shown.textContent;
        }
        if (window.angular) {
            try {
                var scope = angular.element(element).scope();
                if (scope) {
                    value = scope.$parent && scope.$parent.$data ? text(scope.$parent.$data) : text(scope.$data);
                }
                if (!value) {
                    var container = element.closest('.editable-container, .editable-wrap');
                    var outer = container && angular.element(container).scope();
                    if (outer) {
                        value = outer.$data ? text(outer.$data) : text(outer.$parent && outer.$parent.$data);
                    }
                }
                if (value) {
                    return value;
                }
            } catch (error) {
                console.log('[CDP] Reading the editor scope failed: ' + error);
            }
        }
        var form = element.closest('.editable-container, .form-group');
        var link = form && form.querySelector('a.editable, span.editable');
        var linkText = link ? link.textContent.trim() : '';
        if (linkText && linkText !== 'Empty' && linkText !== 'Click to edit') {
            return linkText;
        }
        value = text(element.getAttribute('data-value')) || text(element.dataset && element.dataset.value);
        if (value) {
            return value;
        }
        var hidden = form && form.querySelector('input[type="hidden"]');
        if (hidden && hidden.value) {
            return hidden.value;
        }
        return '[[X_EDITABLE_PENDING]]';
    }
    function read(element) {
        var model = element.getAttribute('ng-model');
        if (model && model.indexOf('$parent.$data') !== -1) {
            return readXEditable(element);
        }
        if (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA') {
            return text(element.value);
        }
        // The chosen option, not the text of every option.
        if (element.tagName === 'SELECT') {
            var chosen = element.options[element.selectedIndex];
            return chosen ? text(chosen.text) : '';
        }
        if (model && window.angular) {
            try {
                var controller = angular.element(element).controller('ngModel');
                if (controller && controller.$viewValue !== undefined && controller.$viewValue !== null) {
                    return text(controller.$viewValue);
                }
            } catch (error) {
            }
            return text(element.textContent);
        }
        return text(element.textContent);
    }
    function clean(value) {
        return value.trim().replace(/[ \t]+/g, ' ').replace(/\n\s*\n/g, '\n\n');
    }
    var values = {};
    Object.keys(selectors).forEach(function (name) {
        try {
            var element = find(selectors[name]);
            values[name] = element ? clean(read(element)) : null;
        } catch (error) {
            values[name] = 'ERROR: Invalid selector';
        }
    });
    return values;
})()
